#pragma once
// What a dialog takes from its surroundings: window metrics, timer periods, fonts and the
// way it shows an error message box. Tests replace them; the helper uses the defaults.
#include <QString>

#include <functional>
#include <optional>

#include "dialogs/DialogFrame.h"
#include "dialogs/TextMeasure.h"

class QWidget;

namespace dz {

using TShowErrorBox = std::function<void(QWidget* parent, const QString& caption, const QString& text)>;

struct TDialogEnvironment {
  TDialogMetrics Metrics;
  TDialogTimings Timings;
  std::optional<TDialogFonts> Fonts;  // the system's fonts when empty
  TShowErrorBox ShowError;            // a modal error message box when empty

  TDialogFonts FontsOrSystem() const { return Fonts ? *Fonts : TDialogFonts::System(); }
};

}  // namespace dz
