/*
 * Holds the correction window's controls as one static table in creation order and answers lookups
 * by id. NextInTabOrder sorts the top-level entries by tabOrder and maps a control inside a panel
 * to that panel. It then walks forward with wraparound, skipping entries that cannot take the
 * focus or that the caller's `visible` reports hidden. A panel reached this way yields its first
 * focusable visible child through FocusTarget. All visibility comes from the caller; the table's
 * own visible flag is not consulted here.
 */
#include "Controls.h"

#include <algorithm>
#include <stdexcept>

namespace {
using K = TControlKind;
using C = TControl;
// Pixel sizes follow TFontSpec's 96 dpi scale: 11 px for 8 pt and 13 px for 10 pt.
constexpr TFontSpec F8{11, false, 0};
constexpr TFontSpec F10{13, false, 0};
constexpr TFontSpec F10BoldNavy{13, true, Navy};

// Entry fields: id, name, kind, parent, bounds, text, font, tabOrder, tabStop, visible. The three
// panels start hidden off to the right; the Panel*Shown rectangles give where they go when shown.
// Among top-level entries the tabOrder values are all distinct, so sorting by them gives a single
// order.
const std::vector<TControlLayout> Layouts = {
    {C::Label1, "Label1", K::Label, C::Form1, {58, 21, 0, 0}, "Matéria Prima", F10, -1, false, true},
    {C::Edit1, "Edit1", K::Edit, C::Form1, {56, 40, 457, 24}, "", F10, 0, true, true},
    {C::Label4, "Label4", K::Label, C::Form1, {58, 71, 0, 0}, "Período", F10, -1, false, true},
    {C::DataI, "DataI", K::DateBox, C::Form1, {56, 90, 61, 24}, "  /  /  ", F10, 1, true, true},
    {C::Label5, "Label5", K::Label, C::Form1, {128, 94, 0, 0}, "a", F10, -1, false, true},
    {C::DataF, "DataF", K::DateBox, C::Form1, {148, 90, 61, 24}, "  /  /  ", F10, 2, true, true},
    {C::Label6, "Label6", K::Label, C::Form1, {58, 121, 0, 0}, "Novo Lote", F10, -1, false, true},
    {C::NovoLote, "NovoLote", K::Edit, C::Form1, {56, 140, 181, 24}, "", F10, 3, true, true},
    {C::Label7, "Label7", K::Label, C::Form1, {254, 121, 0, 0}, "Novo Fornecedor", F10, -1, false, true},
    {C::Edit2, "Edit2", K::Edit, C::Form1, {252, 140, 261, 24}, "", F10, 4, true, true},
    {C::BitBtn1, "BitBtn1", K::Button, C::Form1, {56, 178, 458, 34},
     "Corrigir Lote/Fornecedor para o período acima", F10BoldNavy, 5, true, true},
    {C::ProgressBar1, "ProgressBar1", K::ProgressBar, C::Form1, {58, 216, 454, 16}, "", F8, 10, false, false},
    {C::Label11, "Label11", K::Label, C::Form1, {59, 236, 294, 13}, "", F8, -1, false, true},
    {C::Label10, "Label10", K::Label, C::Form1, {58, 269, 0, 0}, "Esolher uma nova data para os pedidos do período",
     F10, -1, false, true},
    {C::Label15, "Label15", K::Label, C::Form1, {58, 286, 0, 0}, "acima que contenham a Matéria Prima especificada:",
     F10, -1, false, true},
    {C::NovaData, "NovaData", K::DateBox, C::Form1, {375, 281, 60, 24}, "  /  /  ", F10, 9, true, true},
    {C::BitBtn2, "BitBtn2", K::Button, C::Form1, {56, 318, 458, 34}, "Alterar a DATA dos pedidos do período acima",
     F10BoldNavy, 8, true, true},
    {C::Label16, "Label16", K::Label, C::Form1, {57, 369, 0, 0},
     "(ATENÇÃO: Este programa deverá ser rodado no servidor da rede)", {11, false, Grey}, -1, false, true},
    // The number of the last run in the undo journal, and how to undo it.
    {C::Label17, "Label17", K::Label, C::Form1, {57, 392, 456, 13}, "", {11, false, Navy}, -1, false, true},
    {C::Panel1, "Panel1", K::Panel, C::Form1, {596, 56, 473, 321}, "", F8, 6, true, false},
    {C::Label2, "Label2", K::Label, C::Panel1, {8, 8, 0, 0}, "Selecione uma das matérias primas abaixo e tecle  <ENTER>",
     F10BoldNavy, -1, false, true},
    {C::DBGrid1, "DBGrid1", K::Grid, C::Panel1, {8, 32, 457, 265}, "COMPONENTE", F8, 0, true, true},
    {C::Label3, "Label3", K::Label, C::Panel1, {10, 302, 0, 0}, "Para abandonar tecle <ESC>", {11, false, Red}, -1, false,
     true},
    {C::Panel2, "Panel2", K::Panel, C::Form1, {536, 208, 417, 321}, "", F8, 7, true, false},
    {C::Label8, "Label8", K::Label, C::Panel2, {8, 8, 0, 0}, "Selecione um dos fornecedores abaixo e tecle  <ENTER>",
     F10BoldNavy, -1, false, true},
    {C::DBGrid2, "DBGrid2", K::Grid, C::Panel2, {10, 32, 396, 265}, "Fornecedor", {16, false, 0}, 0, true, true},
    {C::Label9, "Label9", K::Label, C::Panel2, {10, 302, 0, 0}, "Para abandonar tecle <ESC>", {11, false, Red}, -1, false,
     true},
    {C::Panel3, "Panel3", K::Panel, C::Form1, {704, 136, 473, 129}, "", F8, 11, false, false},
    {C::Label12, "Label12", K::Label, C::Panel3, {22, 31, 0, 0}, "ATENÇÃO: Este procedimento pode demorar vários minutos.",
     F10BoldNavy, -1, false, true},
    {C::Label13, "Label13", K::Label, C::Panel3, {21, 53, 0, 0}, "Por favor, AGUARDE até que a mensagem de \"Procedimento",
     F10BoldNavy, -1, false, true},
    {C::Label14, "Label14", K::Label, C::Panel3, {22, 75, 0, 0}, "Concluído\" seja apresentada.", F10BoldNavy, -1, false,
     true},
};

// Labels and progress bars never take the focus, whatever their tabStop says.
bool CanTakeFocus(const TControlLayout& s) {
  return s.tabStop && s.kind != TControlKind::Label && s.kind != TControlKind::ProgressBar;
}

// The grid a panel hands the focus to.
TControl FocusTarget(const TControlLayout& s, const std::function<bool(TControl)>& visible) {
  // A control that is not a panel is its own target. A panel yields its first child, in table
  // order, that can take the focus and is visible; for Panel1 that is DBGrid1, since its labels
  // cannot take the focus.
  if (s.kind != TControlKind::Panel) return s.id;
  for (const auto& child : Layouts)
    if (child.parent == s.id && CanTakeFocus(child) && visible(child.id)) return child.id;
  // None makes the walk skip a panel with nothing focusable showing.
  return TControl::None;
}
}  // namespace

const std::vector<TControlLayout>& Form1Controls() { return Layouts; }

const TControlLayout& LayoutOf(TControl id) {
  // A linear search: None and Form1 have no entry, so looking either up throws.
  for (const auto& s : Layouts)
    if (s.id == id) return s;
  throw std::out_of_range("unknown control");
}

TControl NextInTabOrder(TControl from, const std::function<bool(TControl)>& visible) {
  std::vector<const TControlLayout*> order;
  for (const auto& s : Layouts)
    if (s.parent == TControl::Form1 && s.tabOrder >= 0) order.push_back(&s);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->tabOrder < b->tabOrder; });

  // A control inside a panel walks on from its panel.
  TControl top = from;
  if (from != TControl::None && LayoutOf(from).parent != TControl::Form1) top = LayoutOf(from).parent;
  // start defaults to the last slot, so a walk from None, or from a control not in the order,
  // begins at slot (size - 1 + 1) % size = 0.
  std::size_t start = order.size() - 1;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i]->id == top) start = i;

  // Each entry is tried at most once, with the start itself last. For example, from DBGrid1 the
  // walk starts at Panel1 (6), goes to Panel2 (7), and reaches BitBtn2 (8) when Panel2 is hidden.
  for (std::size_t step = 1; step <= order.size(); ++step) {
    const TControlLayout& s = *order[(start + step) % order.size()];
    if (!CanTakeFocus(s) || !visible(s.id)) continue;
    TControl target = FocusTarget(s, visible);
    if (target != TControl::None) return target;
  }
  // Nothing qualified, so the focus stays where it was.
  return from;
}
