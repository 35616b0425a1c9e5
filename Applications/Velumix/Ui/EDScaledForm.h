#pragma once

// The base of every window of the application: at each show the window takes the desktop's
// user-interface font, measures how much wider it renders a fixed sample than the font the
// windows were designed with, and on the first show enlarges itself and every child once by
// that ratio. Windows never shrink. Design pixel values computed at run time pass through
// ScaleValue. Qt's own device-pixel scaling stays on underneath: all of this is in logical
// pixels.

#include <QFont>
#include <QWidget>

#include <optional>

namespace Velumix {

// A scale factor Mul / Div.
struct TEDFontScale {
    int Mul = 1;
    int Div = 1;
};

// Windows' MulDiv: value × mul / div rounded to the nearest integer, halves away from zero.
int MulDiv(int value, int mul, int div);

// The sample and its width in the design font: Cyrillic on a Russian system, Latin elsewhere.
QString ScaleSample(bool russianSystem);
int ScaleSampleReferenceWidth(bool russianSystem);

// The measured width of the sample in `font` over its reference width; 1/1 when the font
// renders it no wider.
TEDFontScale MeasureFontScale(const QFont& font, bool russianSystem);

// The scaling of one window, owned by it. Kept apart from the window classes so that
// QMainWindow and QDialog windows share one piece of code.
class TEDFormScaler {
public:
    explicit TEDFormScaler(QWidget* form) : FForm(form) {}

    // Runs before every show: font and scale, the whole window scaled on the first show.
    void BeforeShow();

    int ScaleValue(int value) const { return MulDiv(value, FScale.Mul, FScale.Div); }
    const TEDFontScale& Scale() const { return FScale; }
    bool IsScaled() const { return FIsScaled; }

    // The font the windows take: the desktop's general font unless one was set here (the
    // tests and the screenshot script choose their own).
    static QFont UiFont();
    static void SetUiFont(std::optional<QFont> font);
    // Whether the system language is Russian; the system's unless set here.
    static bool RussianSystem();
    static void SetRussianSystem(std::optional<bool> russian);

private:
    QWidget* FForm;
    TEDFontScale FScale;
    bool FIsScaled = false;
};

// The window a new dialog belongs to: the active modal window, else the active window. A
// dialog with a parent stays above it and gives the focus back to it when it closes.
QWidget* DialogParent();

// A window class over a Qt window base (QDialog, QMainWindow).
template <class TBase>
class TEDScaledForm : public TBase {
public:
    using TBase::TBase;

    int ScaleValue(int value) const { return FScaler.ScaleValue(value); }
    const TEDFormScaler& Scaler() const { return FScaler; }

    void setVisible(bool visible) override {
        // Before Qt lays the window out for showing, so that the layout sees the final fonts.
        if (visible && !this->isVisible()) {
            FScaler.BeforeShow();
        }
        TBase::setVisible(visible);
    }

private:
    TEDFormScaler FScaler{this};
};

}  // namespace Velumix
