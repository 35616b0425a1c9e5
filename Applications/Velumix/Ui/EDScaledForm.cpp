/*
 * Implements the font-driven window scaling. MeasureFontScale compares the rendered width of a
 * sample text with a fixed reference width. BeforeShow stores the resulting scale and, on the
 * first show only, calls ScaleForm. ScaleForm scales size limits, the geometry of children that no
 * layout manages, fonts that were set explicitly, layout margins and spacing, and the window's own
 * size. At every show, BeforeShow also applies the UI font to the window and to labels and panels
 * that carry their own font. gUiFont and gRussianSystem are process-wide overrides shared by all
 * windows.
 */
#include "EDScaledForm.h"

#include "KvResourceStringLocalizator.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLayout>

#include <cstdint>
#include <cstdlib>

namespace Velumix {

namespace {

// When an override is empty, the system's value is used.
std::optional<QFont> gUiFont;
std::optional<bool> gRussianSystem;

bool InLayout(const QLayout* layout, const QWidget* widget) {
    if (layout == nullptr) {
        return false;
    }
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // Nested layouts are searched recursively, so a widget inside a sub-layout also counts as
        // laid out.
        if (item->widget() == widget || InLayout(item->layout(), widget)) {
            return true;
        }
    }
    return false;
}

QSize ScaledSize(const QSize& size, const TEDFontScale& scale) {
    return {MulDiv(size.width(), scale.Mul, scale.Div),
            MulDiv(size.height(), scale.Mul, scale.Div)};
}

// Minimum and maximum sizes that were set, scaled; the unset ones stay unset.
void ScaleSizeLimits(QWidget* widget, const TEDFontScale& scale) {
    const QSize minimum = widget->minimumSize();
    const QSize maximum = widget->maximumSize();
    auto scaleLimit = [&](int value, int unset) {
        // With a scale of 3/2, a minimum width of 0 stays 0, a width of 100 becomes 150, and
        // QWIDGETSIZE_MAX stays unbounded.
        return value == unset ? unset : MulDiv(value, scale.Mul, scale.Div);
    };
    widget->setMinimumSize(scaleLimit(minimum.width(), 0), scaleLimit(minimum.height(), 0));
    widget->setMaximumSize(scaleLimit(maximum.width(), QWIDGETSIZE_MAX),
                           scaleLimit(maximum.height(), QWIDGETSIZE_MAX));
}

void ScaleFont(QWidget* widget, const TEDFontScale& scale) {
    QFont font = widget->font();
    // A font set in pixels reports a point size of -1, so whichever unit the font uses is the one
    // scaled; point sizes are scaled exactly, without rounding.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * scale.Mul / scale.Div);
    } else {
        font.setPixelSize(MulDiv(font.pixelSize(), scale.Mul, scale.Div));
    }
    widget->setFont(font);
}

void ScaleLayout(QLayout* layout, const TEDFontScale& scale) {
    const QMargins margins = layout->contentsMargins();
    layout->setContentsMargins(MulDiv(margins.left(), scale.Mul, scale.Div),
                               MulDiv(margins.top(), scale.Mul, scale.Div),
                               MulDiv(margins.right(), scale.Mul, scale.Div),
                               MulDiv(margins.bottom(), scale.Mul, scale.Div));
    // A spacing of -1 means the style's default; MulDiv would turn it into -2, so it is left
    // alone.
    if (layout->spacing() > 0) {
        layout->setSpacing(MulDiv(layout->spacing(), scale.Mul, scale.Div));
    }
}

void ScaleForm(QWidget* form, const TEDFontScale& scale) {
    const QList<QWidget*> children = form->findChildren<QWidget*>();
    for (QWidget* child : children) {
        // Child windows are skipped here; they are scaled by their own scaler when they are shown.
        if (child->isWindow()) {
            continue;
        }
        ScaleSizeLimits(child, scale);
        // Only widgets that no layout manages are moved and resized here; widgets in a layout get
        // their geometry from the scaled layout.
        if (!InLayout(child->parentWidget()->layout(), child)) {
            const QRect geometry = child->geometry();
            child->setGeometry(MulDiv(geometry.x(), scale.Mul, scale.Div),
                               MulDiv(geometry.y(), scale.Mul, scale.Div),
                               MulDiv(geometry.width(), scale.Mul, scale.Div),
                               MulDiv(geometry.height(), scale.Mul, scale.Div));
        }
        // Only widgets with an explicitly set font are scaled here; the others inherit the form's
        // font, which BeforeShow sets afterwards.
        if (child->testAttribute(Qt::WA_SetFont)) {
            ScaleFont(child, scale);
        }
    }
    for (QLayout* layout : form->findChildren<QLayout*>()) {
        ScaleLayout(layout, scale);
    }
    // The size is read before the limits change, because the new limits could clamp it. A fixed
    // 397×159 form at 3/2 ends up at 596×239: 595.5 and 238.5 round away from zero.
    const QSize size = form->size();
    ScaleSizeLimits(form, scale);
    form->resize(ScaledSize(size, scale));
}

// Labels and panels: what carries text or groups controls without being a control itself.
bool IsLabelOrPanel(const QWidget* widget) {
    const QMetaObject* type = widget->metaObject();
    // Plain QFrame and QWidget are matched exactly, so subclasses such as QLineEdit do not count;
    // any QLabel, including its subclasses, counts through qobject_cast.
    return qobject_cast<const QLabel*>(widget) != nullptr || type == &QFrame::staticMetaObject ||
           type == &QWidget::staticMetaObject;
}

}  // namespace

int MulDiv(int value, int mul, int div) {
    if (div == 0) {
        return -1;
    }
    const std::int64_t product = static_cast<std::int64_t>(value) * mul;
    const std::int64_t half = std::llabs(div) / 2;
    const bool negative = (product < 0) != (div < 0);
    // Rounds halves away from zero: MulDiv(5, 3, 2) gives (15 + 1) / 2 = 8, and MulDiv(-5, 3, 2)
    // gives -8.
    const std::int64_t quotient = (std::llabs(product) + half) / std::llabs(div);
    return static_cast<int>(negative ? -quotient : quotient);
}

QString ScaleSample(bool russianSystem) {
    return russianSystem ? QStringLiteral("йцукенгшщзхъфывапролджэячсмитьбю.,:")
                         : QStringLiteral("qwertyuiopasdfghjklzxcvbnm.,:");
}

int ScaleSampleReferenceWidth(bool russianSystem) {
    return russianSystem ? 212 : 144;
}

TEDFontScale MeasureFontScale(const QFont& font, bool russianSystem) {
    const int measured = QFontMetrics(font).horizontalAdvance(ScaleSample(russianSystem));
    const int reference = ScaleSampleReferenceWidth(russianSystem);
    // A font that renders the sample no wider than the reference keeps 1/1, so windows never
    // shrink. With a reference of 144, a measured width of 120 gives 1/1 and 180 gives 180/144.
    if (measured <= reference) {
        return {};
    }
    return {measured, reference};
}

QWidget* DialogParent() {
    QWidget* modal = QApplication::activeModalWidget();
    // With no active window the result is null, and the dialog opens without a parent.
    return modal != nullptr ? modal : QApplication::activeWindow();
}

QFont TEDFormScaler::UiFont() {
    return gUiFont ? *gUiFont : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

void TEDFormScaler::SetUiFont(std::optional<QFont> font) {
    gUiFont = std::move(font);
}

bool TEDFormScaler::RussianSystem() {
    return gRussianSystem ? *gRussianSystem : Kv::IsSystemLanguageRussian();
}

void TEDFormScaler::SetRussianSystem(std::optional<bool> russian) {
    gRussianSystem = russian;
}

void TEDFormScaler::BeforeShow() {
    QFont font = UiFont();
    // Bold and italic are cleared, so the measurement and the applied font are regular whatever
    // style the desktop font has.
    font.setBold(false);
    font.setItalic(false);
    // The scale is measured at every show, so ScaleValue follows the current font, while the form
    // itself is scaled only on the first show.
    FScale = MeasureFontScale(font, RussianSystem());
    if (!FIsScaled) {
        if (FScale.Mul != FScale.Div) {
            ScaleForm(FForm, FScale);
        }
        FIsScaled = true;
    }

    FForm->setFont(font);
    for (QWidget* child : FForm->findChildren<QWidget*>()) {
        // Labels and panels with their own fonts keep their weight and style but take the UI
        // font's family and size; controls with their own fonts keep the size that ScaleForm gave
        // them.
        if (!child->isWindow() && child->testAttribute(Qt::WA_SetFont) && IsLabelOrPanel(child)) {
            QFont own = child->font();
            own.setFamily(font.family());
            if (font.pointSizeF() > 0) {
                own.setPointSizeF(font.pointSizeF());
            } else {
                own.setPixelSize(font.pixelSize());
            }
            child->setFont(own);
        }
    }
}

}  // namespace Velumix
