/*
 * Serialises dialog messages into length-prefixed frames and moves them over a socket descriptor,
 * optionally within a time bound. A frame is a 4-byte little-endian body length, then the body:
 * one kind byte, the 32-bit protocol version, then that kind's fields. Requests, replies and
 * progress each list their fields once in a template run with TOut to write and TIn to read, so
 * both directions share one order. Decoding rejects a wrong version, an unknown kind, a short body
 * or trailing bytes. Reading a frame checks the length against MaxDialogFrame before allocating
 * the body.
 */
#include "dialogs/protocol/DialogProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace dz {

namespace {
// Little-endian fields appended to a body.
class TWriter {
 public:
  // Kind then version, the order DecodeDialogMessage reads them in.
  explicit TWriter(TDialogMessageKind kind) {
    body_ += static_cast<char>(kind);
    U32(DialogProtocolVersion);
  }
  void U32(std::uint32_t v) {
    // Low byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) body_ += static_cast<char>(v >> (8 * i));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) body_ += static_cast<char>(v >> (8 * i));
  }
  // A negative int goes out as its 32-bit two's-complement pattern, and Int() on the reader casts
  // it back.
  void Int(int v) { U32(static_cast<std::uint32_t>(v)); }
  void Bool(bool v) { body_ += static_cast<char>(v ? 1 : 0); }
  // Strings carry a length, not a terminator, so they may hold zero bytes.
  void Text(const std::string& s) {
    U32(static_cast<std::uint32_t>(s.size()));
    body_ += s;
  }
  // The length counts the body only. An event body is 1 + 4 + 4 + 1 = 10 bytes, so its frame is 14
  // bytes.
  std::string Frame() const {
    std::string frame;
    for (int i = 0; i < 4; ++i) frame += static_cast<char>(static_cast<std::uint32_t>(body_.size()) >> (8 * i));
    return frame + body_;
  }

 private:
  std::string body_;
};

// Reads fields back; any read past the end marks the whole body bad.
class TReader {
 public:
  explicit TReader(const std::string& body) : body_(body) {}
  // Once cleared, ok stays false and every later read returns 0 or an empty string.
  bool ok = true;
  std::uint8_t U8() {
    if (!Has(1)) return 0;
    return static_cast<std::uint8_t>(body_[at_++]);
  }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    if (!Has(4)) return 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<std::uint8_t>(body_[at_++])) << (8 * i);
    return v;
  }
  std::uint64_t U64() {
    std::uint64_t v = 0;
    if (!Has(8)) return 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<std::uint8_t>(body_[at_++])) << (8 * i);
    return v;
  }
  int Int() { return static_cast<int>(U32()); }
  bool Bool() { return U8() != 0; }
  std::string Text() {
    const std::uint32_t n = U32();
    // A length larger than the bytes left fails without allocating.
    if (!Has(n)) return {};
    std::string s = body_.substr(at_, n);
    at_ += n;
    return s;
  }
  bool AtEnd() const { return at_ == body_.size(); }

 private:
  bool Has(std::size_t n) {
    // at_ only moves after a successful check, so the subtraction never wraps.
    if (ok && body_.size() - at_ >= n) return true;
    ok = false;
    return false;
  }
  // Holds a reference, so the reader must not outlive the string it was given.
  const std::string& body_;
  std::size_t at_ = 0;
};

// Each field of a message is written and read by one function, so the two sides cannot
// drift apart: `io` is a TWriter or a TReader adapter with the same calls.
struct TOut {
  TWriter& w;
  void Bool(const bool& v) { w.Bool(v); }
  void Int(const int& v) { w.Int(v); }
  void U32(const std::uint32_t& v) { w.U32(v); }
  void Text(const std::string& v) { w.Text(v); }
  void Texts(const std::vector<std::string>& v) {
    w.U32(static_cast<std::uint32_t>(v.size()));
    for (const std::string& s : v) w.Text(s);
  }
  void Ids(const std::vector<std::uint64_t>& v) {
    w.U32(static_cast<std::uint32_t>(v.size()));
    for (std::uint64_t id : v) w.U64(id);
  }
  template <typename E>
  void Enum(const E& v) { w.Int(static_cast<int>(v)); }
  // The field order here must match TIn::Rows, which is written separately rather than through a
  // shared template.
  void Rows(const std::vector<TDialogListRow>& rows) {
    w.U32(static_cast<std::uint32_t>(rows.size()));
    for (const TDialogListRow& r : rows) {
      Texts(r.Cells);
      w.Text(r.Header);
      w.Bool(r.IsGroup);
      w.Int(r.ColourClass);
      w.Int(r.Icon);
      w.U32(r.ModuleId1);
      w.U32(r.ModuleId2);
    }
  }
};

struct TIn {
  TReader& r;
  void Bool(bool& v) { v = r.Bool(); }
  void Int(int& v) { v = r.Int(); }
  void U32(std::uint32_t& v) { v = r.U32(); }
  void Text(std::string& v) { v = r.Text(); }
  void Texts(std::vector<std::string>& v) {
    const std::uint32_t n = r.U32();
    v.clear();
    // The loop stops at the first failed read, so a large count in a truncated body adds at most
    // one empty entry.
    for (std::uint32_t i = 0; i < n && r.ok; ++i) v.push_back(r.Text());
  }
  void Ids(std::vector<std::uint64_t>& v) {
    const std::uint32_t n = r.U32();
    v.clear();
    for (std::uint32_t i = 0; i < n && r.ok; ++i) v.push_back(r.U64());
  }
  template <typename E>
  void Enum(E& v) { v = static_cast<E>(r.Int()); }
  void Rows(std::vector<TDialogListRow>& rows) {
    const std::uint32_t n = r.U32();
    rows.clear();
    for (std::uint32_t i = 0; i < n && r.ok; ++i) {
      TDialogListRow row;
      // Must read in the order TOut::Rows writes.
      Texts(row.Cells);
      row.Header = r.Text();
      row.IsGroup = r.Bool();
      row.ColourClass = r.Int();
      row.Icon = r.Int();
      row.ModuleId1 = r.U32();
      row.ModuleId2 = r.U32();
      rows.push_back(std::move(row));
    }
  }
};

template <typename Io, typename Request>
void Fields(Io io, Request& q) {
  io.Enum(q.Window);
  io.Bool(q.ForcedDetailed);
  io.Bool(q.Beep);
  io.Bool(q.SendChosen);
  io.Bool(q.ScreenshotChosen);
  io.Bool(q.Duplicate);
  io.Int(q.FailureCount);
  io.U32(q.DialogOptionBits);
  io.Bool(q.MailDelivery);
  io.Bool(q.MailClientDelivery);
  io.Bool(q.WebDelivery);
  io.Bool(q.AttachScreenshot);
  io.Bool(q.LogUserSteps);
  io.Bool(q.ModulesAndProcessesSections);
  io.Bool(q.AssemblerAndCpuSections);
  io.Int(q.ExitButtonAction);
  io.Int(q.ErrorsBeforeExitButton);
  io.Int(q.DialogAutoCloseSeconds);
  io.Int(q.FirstDetailsPage);
  io.Text(q.SupportPageAddress);
  io.Text(q.UserStepsText);
  io.Texts(q.Texts);
  io.Text(q.ExceptionMessage);
  io.Text(q.GeneralText);
  io.Text(q.CallStackText);
  io.Text(q.ModulesText);
  io.Text(q.ProcessesText);
  io.Text(q.AssemblerText);
  io.Text(q.CpuText);
  io.Text(q.FullText);
  io.Int(q.WorkLeft);
  io.Int(q.WorkTop);
  io.Int(q.WorkWidth);
  io.Int(q.WorkHeight);
  io.Ids(q.WindowIds);
  io.Text(q.SettingsPath);
  io.Bool(q.ScreenshotActiveWindowOnly);
  io.Text(q.ClipboardText);
  io.Rows(q.CallStackRows);
  io.Rows(q.ModuleRows);
  io.Rows(q.ProcessRows);
  io.U32(q.DevelopmentEnvironmentId);
  io.Text(q.GeneralRtf);
  io.Text(q.AssemblerRtf);
  io.Text(q.CpuRtf);
  io.Bool(q.ProgressModal);
  io.Bool(q.Information);
}

template <typename Io, typename Reply>
void ReplyFields(Io io, Reply& a) {
  io.Enum(a.NextWindow);
  io.Bool(a.SendChosen);
  io.Bool(a.ScreenshotChosen);
  io.Bool(a.CopyChosen);
  io.Bool(a.ExitRequested);
  io.Bool(a.DialogCancelled);
  io.Bool(a.DialogPainted);
  io.Bool(a.DialogUnavailable);
  io.Bool(a.SendReportChecked);
  io.Bool(a.AttachScreenshotChecked);
  io.Text(a.MailSender);
  io.Text(a.UserStepsText);
  io.Text(a.Screenshot);
}

template <typename Io, typename Progress>
void ProgressFields(Io io, Progress& p) {
  io.Bool(p.HasStatus);
  io.Text(p.Status);
  io.Int(p.Position);
  io.Bool(p.Close);
}

// Waits until `fd` can be read (or written); false on timeout or error.
bool WaitFor(int fd, short events, int timeoutMs) {
  // A signal restarts the wait with the full timeout. A negative timeout waits without bound, and
  // 0 means timeout.
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}
bool WaitReadable(int fd, int timeoutMs) { return WaitFor(fd, POLLIN, timeoutMs); }

// What is left of `timeoutMs` counted from `start`; -1 stays "no bound".
int Left(std::chrono::steady_clock::time_point start, int timeoutMs) {
  if (timeoutMs < 0) return -1;
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
}

// The bound holds for all `size` bytes: a peer that trickles them meets it as one that
// sends nothing.
bool ReadExactly(int fd, char* out, std::size_t size, std::chrono::steady_clock::time_point start, int timeoutMs) {
  while (size > 0) {
    if (!WaitReadable(fd, Left(start, timeoutMs))) return false;
    const ssize_t n = read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is end of stream: the peer closed before all bytes came.
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

std::string EncodeDialogRequest(const TDialogRequest& request) {
  TWriter w(TDialogMessageKind::Request);
  Fields(TOut{w}, request);
  return w.Frame();
}

std::string EncodeDialogReply(const TDialogReply& reply) {
  TWriter w(TDialogMessageKind::Reply);
  ReplyFields(TOut{w}, reply);
  return w.Frame();
}

// Both event kinds carry the same two fields; only the kind byte differs.
std::string EncodeDialogEvent(const TDialogEvent& event, bool answer) {
  TWriter w(answer ? TDialogMessageKind::EventAnswer : TDialogMessageKind::Event);
  TOut out{w};
  out.Enum(event.Kind);
  out.Bool(event.Flag);
  return w.Frame();
}

std::string EncodeDialogProgress(const TDialogProgress& progress) {
  TWriter w(TDialogMessageKind::Progress);
  ProgressFields(TOut{w}, progress);
  return w.Frame();
}

std::optional<TDialogMessage> DecodeDialogMessage(const std::string& body) {
  TReader r(body);
  TDialogMessage m;
  m.Kind = static_cast<TDialogMessageKind>(r.U8());
  // The !r.ok test catches bodies shorter than the 5-byte kind and version header.
  if (r.U32() != DialogProtocolVersion || !r.ok) return std::nullopt;
  switch (m.Kind) {
    case TDialogMessageKind::Request: Fields(TIn{r}, m.Request); break;
    case TDialogMessageKind::Reply: ReplyFields(TIn{r}, m.Reply); break;
    case TDialogMessageKind::Event:
    case TDialogMessageKind::EventAnswer: {
      TIn in{r};
      in.Enum(m.Event.Kind);
      in.Bool(m.Event.Flag);
      break;
    }
    case TDialogMessageKind::Progress: ProgressFields(TIn{r}, m.Progress); break;
    // Catches kind bytes outside the known message kinds.
    default: return std::nullopt;
  }
  // Trailing bytes fail the decode just as missing ones do.
  if (!r.ok || !r.AtEnd()) return std::nullopt;
  return m;
}

bool WriteDialogFrame(int fd, const std::string& frame, int timeoutMs) {
  const char* at = frame.data();
  std::size_t left = frame.size();
  // A helper gone away is an error, not a signal; with a bound the send never blocks,
  // the wait for room does, at most that long.
  const int flags = MSG_NOSIGNAL | (timeoutMs >= 0 ? MSG_DONTWAIT : 0);
  const auto start = std::chrono::steady_clock::now();
  while (left > 0) {
    const ssize_t n = send(fd, at, left, flags);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN is expected only with MSG_DONTWAIT; without a bound, a blocking send does not return
    // it.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && timeoutMs >= 0) {
      if (!WaitFor(fd, POLLOUT, Left(start, timeoutMs))) return false;
      continue;
    }
    if (n <= 0) return false;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadDialogFrame(int fd, std::string& body, int timeoutMs) {
  unsigned char length[4];
  // One start time covers both the header and the body, so the whole frame shares one bound.
  const auto start = std::chrono::steady_clock::now();
  if (!ReadExactly(fd, reinterpret_cast<char*>(length), 4, start, timeoutMs)) return false;
  const std::uint32_t size = std::uint32_t(length[0]) | std::uint32_t(length[1]) << 8 | std::uint32_t(length[2]) << 16 |
                             std::uint32_t(length[3]) << 24;
  // Checked before allocating, so a bad length cannot cause a large allocation.
  if (size > MaxDialogFrame) return false;
  // A zero length gives an empty body, and ReadExactly then succeeds without reading.
  body.assign(size, '\0');
  return ReadExactly(fd, body.data(), size, start, timeoutMs);
}

}  // namespace dz
