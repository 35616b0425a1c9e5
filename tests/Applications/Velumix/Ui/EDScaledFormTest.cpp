// The scaled form base: the measured ratio, and a window scaled once by it.

#include "EDScaledForm.h"
#include "UiTestMain.h"

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Velumix;

namespace {

// A small window in design pixels: a label with a font of its own, a field with a smaller
// font of its own, and a button with the window's font.
class TSampleForm : public TEDScaledForm<QDialog> {
public:
    // Geometry is given in design pixels. Scaling happens on show, so the tests can read these
    // rectangles first and compare them afterwards.
    TSampleForm() {
        Label = new QLabel(QStringLiteral("Сертификат:"), this);
        Label->setGeometry(8, 11, 70, 13);
        QFont bold = Label->font();
        bold.setBold(true);
        Label->setFont(bold);
        Field = new QLineEdit(this);
        Field->setGeometry(83, 8, 285, 21);
        QFont small = Field->font();
        // An 8-point font of its own, smaller than the window's, so the test can check that its
        // proportion survives scaling.
        small.setPointSizeF(8);
        Field->setFont(small);
        Button = new QPushButton(QStringLiteral("ОК"), this);
        Button->setGeometry(203, 130, 90, 25);
        setFixedSize(397, 159);
    }
    QLabel* Label;
    QLineEdit* Field;
    QPushButton* Button;
};

// Scales x, y, width and height separately with MulDiv. With a scale of 3/2, (8, 11, 70, 13)
// becomes (12, 17, 105, 20), since 16.5 and 19.5 round up.
QRect Scaled(const QRect& r, const TEDFontScale& s) {
    return {MulDiv(r.x(), s.Mul, s.Div), MulDiv(r.y(), s.Mul, s.Div),
            MulDiv(r.width(), s.Mul, s.Div), MulDiv(r.height(), s.Mul, s.Div)};
}

// A fixed family keeps the measured widths comparable between runs.
QFont Font(int pointSize) {
    return QFont(QStringLiteral("DejaVu Sans"), pointSize);
}

}  // namespace

class EDScaledFormTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The scaler's font and language settings are shared, so they are reset after each test to
    // keep one test from affecting the next.
    void cleanup() {
        TEDFormScaler::SetUiFont(std::nullopt);
        TEDFormScaler::SetRussianSystem(std::nullopt);
    }

    // MulDiv rounds value*mul/div to the nearest integer, with halves away from zero. So 7*10/3 =
    // 23.3 gives 23, 8*10/3 = 26.7 gives 27, and -5*3/2 = -7.5 gives -8. The product 6e9 exceeds
    // int, yet 1.5e9 comes out exact. A zero divisor yields -1.
    void mulDivRoundsToNearest_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("mul");
        QTest::addColumn<int>("div");
        QTest::addColumn<int>("result");
        QTest::newRow("exact") << 100 << 3 << 2 << 150;
        QTest::newRow("half rounds up") << 5 << 3 << 2 << 8;
        QTest::newRow("below half rounds down") << 7 << 10 << 3 << 23;
        QTest::newRow("above half rounds up") << 8 << 10 << 3 << 27;
        QTest::newRow("negative half away from zero") << -5 << 3 << 2 << -8;
        QTest::newRow("no overflow of the product") << 2000000000 << 3 << 4 << 1500000000;
        QTest::newRow("zero divisor") << 5 << 3 << 0 << -1;
    }
    void mulDivRoundsToNearest() {
        QFETCH(int, value);
        QFETCH(int, mul);
        QFETCH(int, div);
        QFETCH(int, result);
        QCOMPARE(MulDiv(value, mul, div), result);
    }

    void sampleByTheSystemLanguage_data() {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("sample");
        QTest::addColumn<int>("reference");
        // The last column is the divisor MeasureFontScale uses for each sample, checked below as
        // scale.Div.
        QTest::newRow("Russian") << true << "йцукенгшщзхъфывапролджэячсмитьбю.,:" << 212;
        QTest::newRow("other") << false << "qwertyuiopasdfghjklzxcvbnm.,:" << 144;
    }
    void sampleByTheSystemLanguage() {
        QFETCH(bool, russian);
        QFETCH(QString, sample);
        QFETCH(int, reference);
        QCOMPARE(ScaleSample(russian), sample);
        const QFont font = Font(20);
        const int measured = QFontMetrics(font).horizontalAdvance(sample);
        // The 20-point font must measure wider than the divisor, so the scale is the measured
        // ratio rather than 1/1.
        QVERIFY(measured > reference);
        const TEDFontScale scale = MeasureFontScale(font, russian);
        QCOMPARE(scale.Mul, measured);
        QCOMPARE(scale.Div, reference);
    }

    // When the sample is no wider than the divisor, the scale stays 1/1, so forms never shrink.
    void aFontNoWiderThanTheDesignLeavesScaleOne() {
        const TEDFontScale scale = MeasureFontScale(Font(4), false);
        QCOMPARE(scale.Mul, 1);
        QCOMPARE(scale.Div, 1);
    }

    void largerFontScalesEveryGeometryAndFontOnce() {
        const QFont ui = Font(16);
        TEDFormScaler::SetUiFont(ui);
        // Fixing the language keeps the chosen sample independent of the machine's locale.
        TEDFormScaler::SetRussianSystem(false);
        const TEDFontScale scale = MeasureFontScale(ui, false);
        QVERIFY(scale.Mul > scale.Div);

        TSampleForm form;
        const QRect label = form.Label->geometry();
        const QRect field = form.Field->geometry();
        const QRect button = form.Button->geometry();
        const qreal fieldPoints = form.Field->font().pointSizeF();
        // Showing the form applies the scale.
        form.show();
        QCOMPARE(form.Label->geometry(), Scaled(label, scale));
        QCOMPARE(form.Field->geometry(), Scaled(field, scale));
        QCOMPARE(form.Button->geometry(), Scaled(button, scale));
        QCOMPARE(form.size(), QSize(MulDiv(397, scale.Mul, scale.Div), MulDiv(159, scale.Mul, scale.Div)));
        QCOMPARE(form.ScaleValue(100), MulDiv(100, scale.Mul, scale.Div));
        // A control with a font of its own keeps its proportion to the window's font.
        QCOMPARE(form.Field->font().pointSizeF(), fieldPoints * scale.Mul / scale.Div);
        // The window takes the font; a label with its own font takes its name and size and
        // keeps its style.
        QCOMPARE(form.font().family(), ui.family());
        // The window and button get the UI font at its own size, unscaled. Only geometry and
        // controls' own font sizes are multiplied.
        QCOMPARE(form.font().pointSizeF(), ui.pointSizeF());
        QCOMPARE(form.Button->font().pointSizeF(), ui.pointSizeF());
        QCOMPARE(form.Label->font().pointSizeF(), ui.pointSizeF());
        QVERIFY(form.Label->font().bold());

        // Shown again, even with another font: the font changes, the geometry does not.
        const QRect once = form.Button->geometry();
        // After the first show the scaler counts as scaled, so a second show applies only the new
        // font.
        form.hide();
        TEDFormScaler::SetUiFont(Font(20));
        form.show();
        QCOMPARE(form.Button->geometry(), once);
        QCOMPARE(form.font().pointSizeF(), 20.0);
        QVERIFY(form.Scaler().IsScaled());
    }

    // A 4-point UI font measures narrower than the divisor. Geometry and ScaleValue therefore stay
    // at design values, while the window still takes the 4-point font.
    void smallerFontLeavesTheDesignSize() {
        TEDFormScaler::SetUiFont(Font(4));
        TSampleForm form;
        const QRect button = form.Button->geometry();
        form.show();
        QCOMPARE(form.Button->geometry(), button);
        QCOMPARE(form.size(), QSize(397, 159));
        QCOMPARE(form.ScaleValue(210), 210);
        QCOMPARE(form.font().pointSizeF(), 4.0);
    }

    // On a Russian system the Cyrillic sample is measured, so the divisor is 212 whatever the
    // font.
    void theRussianSampleDecidesOnARussianSystem() {
        const QFont ui = Font(16);
        TEDFormScaler::SetUiFont(ui);
        TEDFormScaler::SetRussianSystem(true);
        const TEDFontScale russian = MeasureFontScale(ui, true);
        QVERIFY(russian.Div == 212);
        TSampleForm form;
        form.show();
        QCOMPARE(form.Scaler().Scale().Mul, russian.Mul);
        QCOMPARE(form.Scaler().Scale().Div, 212);
        QCOMPARE(form.Button->width(), MulDiv(90, russian.Mul, russian.Div));
    }
};

VELUMIX_UI_TEST_MAIN(EDScaledFormTest)
#include "EDScaledFormTest.moc"
