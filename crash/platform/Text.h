#pragma once
// Small text helpers shared by the layers: a text without the blanks at its ends, each
// caller naming the blanks its input has, ASCII lower case, which leaves every byte
// outside A to Z as it is (UTF-8 sequences among them) whatever the process's locale,
// and bytes shown as hex digits.
#include <string>
#include <string_view>

namespace dz {

// The sets of blanks the callers cut.
inline constexpr std::string_view SpaceTab = " \t";
inline constexpr std::string_view SpaceTabCr = " \t\r";
inline constexpr std::string_view SpaceTabCrLf = " \t\r\n";
// The space and every control character below it (0 to 31).
inline constexpr std::string_view SpaceAndControls{
    "\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17\20\21\22\23\24\25\26\27\30\31\32\33\34\35\36\37 ", 33};

// `text` without the characters of `blanks` at its start and end; empty when it holds
// nothing else.
std::string TrimBlanks(std::string_view text, std::string_view blanks = SpaceTabCrLf);

// 'A' to 'Z' become 'a' to 'z'; every other byte stays.
char AsciiLower(char c);
std::string AsciiLower(std::string_view text);

// Each byte as two lower-case hex digits, in order ("\x0a\xff" becomes "0aff").
std::string HexBytes(std::string_view bytes);

}  // namespace dz
