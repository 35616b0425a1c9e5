/*
 * Lists the candidate certificates in a sortable table, one row each, and returns the one the user
 * picked. Each row keeps its candidate's index in FCandidates under kCandidateRole, so Selected
 * can map the current row back to its certificate however the table is sorted. OK and View are
 * enabled only while a row is selected. OK, a double click, or Enter in the list all accept the
 * window.
 */
#include "EDCertificateSelectFm.h"

#include "EDCertificateDetails.h"
#include "EDConst.h"
#include "EDSignFm.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace Velumix {

namespace {

// Gives the column order of the table; colCount equals the number of columns and bounds the loops
// over them.
enum TColumn { colIssuedTo, colIssuedBy, colValidTo, colPurposes, colFriendlyName, colCount };
constexpr int kCandidateRole = Qt::UserRole;
// Only the Valid to column carries a sort value; the other columns sort by their text.
constexpr int kSortRole = Qt::UserRole + 1;

// Sorts by the value behind the text, so that dates sort as dates.
class TSortedItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant mine = data(column, kSortRole);
        const QVariant theirs = other.data(column, kSortRole);
        // When either row lacks a sort value, the two texts are compared in the user's locale
        // order instead.
        if (mine.isValid() && theirs.isValid()) {
            return QVariant::compare(mine, theirs) == QPartialOrdering::Less;
        }
        return text(column).localeAwareCompare(other.text(column)) < 0;
    }
};

}  // namespace

TEDCertificateSelectFm::TEDCertificateSelectFm(const QString& title, const QString& prompt,
                                               const QList<Kv::TKvCertificate>& candidates,
                                               TDisplayProc display, QWidget* parent)
    : TEDScaledForm<QDialog>(parent), FCandidates(candidates), FDisplay(std::move(display)) {
    setObjectName(QStringLiteral("EDCertificateSelectFm"));
    setWindowTitle(title);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(620, 300);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    FPromptLabel = new QLabel(prompt, this);
    layout->addWidget(FPromptLabel);

    FCertificateList = new QTreeWidget(this);
    FCertificateList->setObjectName(QStringLiteral("CertificateList"));
    FCertificateList->setAccessibleName(EDConst::SelectCertificateTableName);
    FPromptLabel->setBuddy(FCertificateList);
    FCertificateList->setRootIsDecorated(false);
    FCertificateList->setUniformRowHeights(true);
    FCertificateList->setAllColumnsShowFocus(true);
    FCertificateList->setSelectionMode(QAbstractItemView::SingleSelection);
    FCertificateList->setHeaderLabels({EDConst::SelectIssuedToColumn, EDConst::SelectIssuedByColumn,
                                       EDConst::SelectValidToColumn, EDConst::SelectPurposesColumn,
                                       EDConst::SelectFriendlyNameColumn});
    const QLocale locale;
    // i is the candidate's position in FCandidates, saved with the row before sorting moves it.
    for (int i = 0; i < FCandidates.size(); ++i) {
        const Kv::TKvCertificate& certificate = FCandidates.at(i);
        auto* item = new TSortedItem(FCertificateList);
        item->setText(colIssuedTo, GetCertificateDisplayName(certificate));
        item->setText(colIssuedBy, GetCertificateDisplayName(certificate.IssuerName()));
        // The date is converted to local time before its text and sort value are taken, so the
        // column shows the day as the user's clock sees it.
        const QDateTime validTo = certificate.ValidTo().toLocalTime();
        item->setText(colValidTo, locale.toString(validTo.date(), QLocale::ShortFormat));
        item->setData(colValidTo, kSortRole, validTo);
        // Purposes come from reading each candidate's details, joined by commas, as in "A, B".
        item->setText(colPurposes,
                      ReadCertificateDetails(certificate).Purposes.join(QStringLiteral(", ")));
        item->setText(colFriendlyName, EDConst::NoFriendlyName);
        item->setData(colIssuedTo, kCandidateRole, i);
        // Every cell's tooltip repeats its text, which reveals values cut off by a narrow column.
        for (int column = 0; column < colCount; ++column) {
            item->setToolTip(column, item->text(column));
        }
    }
    // Sorting is switched on only after all rows exist, and the rows are then sorted by Issued to
    // in ascending order.
    FCertificateList->setSortingEnabled(true);
    FCertificateList->sortByColumn(colIssuedTo, Qt::AscendingOrder);
    // With no candidates, no row is current, so OK and View stay disabled.
    if (FCertificateList->topLevelItemCount() > 0) {
        FCertificateList->setCurrentItem(FCertificateList->topLevelItem(0));
    }
    layout->addWidget(FCertificateList, 1);

    auto* buttons = new QDialogButtonBox(this);
    FViewButton = buttons->addButton(EDConst::ViewCertificateCaption, QDialogButtonBox::ActionRole);
    FViewButton->setObjectName(QStringLiteral("ViewCertificateButton"));
    FOKButton = buttons->addButton(EDConst::OkCaption, QDialogButtonBox::AcceptRole);
    FOKButton->setDefault(true);
    buttons->addButton(EDConst::CancelCaption, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(FViewButton, &QPushButton::clicked, this, [this] { ViewCertificateButtonClick(); });
    connect(FCertificateList, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    // The list keeps Enter for itself; in this window Enter means OK, as everywhere else.
    FCertificateList->installEventFilter(this);
    // View also needs a display procedure; without one it stays disabled even when a row is
    // selected.
    auto updateButtons = [this] {
        const bool selected = Selected().has_value();
        FOKButton->setEnabled(selected);
        FViewButton->setEnabled(selected && FDisplay != nullptr);
    };
    connect(FCertificateList, &QTreeWidget::itemSelectionChanged, this, updateButtons);
    // Called once so the buttons match the initial selection before any selection change arrives.
    updateButtons();
    layout->addWidget(buttons);
    FCertificateList->setFocus();
}

void TEDCertificateSelectFm::showEvent(QShowEvent* event) {
    // Fitted to the texts in the font the window shows them in.
    for (int column = 0; column < colCount; ++column) {
        FCertificateList->resizeColumnToContents(column);
    }
    TEDScaledForm<QDialog>::showEvent(event);
}

bool TEDCertificateSelectFm::eventFilter(QObject* watched, QEvent* event) {
    // Enter accepts only while OK is enabled; otherwise, and for every other key, the list handles
    // the event as usual.
    if (watched == FCertificateList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && FOKButton->isEnabled()) {
            accept();
            return true;
        }
    }
    return TEDScaledForm<QDialog>::eventFilter(watched, event);
}

std::optional<Kv::TKvCertificate> TEDCertificateSelectFm::Selected() const {
    const QTreeWidgetItem* item = FCertificateList->currentItem();
    // A current row can be unselected, for example after a Ctrl-click, and then counts as no
    // selection.
    if (item == nullptr || !item->isSelected()) {
        return std::nullopt;
    }
    return FCandidates.value(item->data(colIssuedTo, kCandidateRole).toInt());
}

void TEDCertificateSelectFm::ViewCertificateButtonClick() {
    if (const auto certificate = Selected(); certificate && FDisplay) {
        FDisplay(*certificate);
    }
}

std::optional<Kv::TKvCertificate> TEDCertificateSelectFm::ChooseCertificate(
    const QString& title, const QString& prompt, const QList<Kv::TKvCertificate>& candidates,
    TDisplayProc display) {
    // Selected is read after exec returns, while the window still exists; cancelling or closing
    // the window gives none.
    TEDCertificateSelectFm window(title, prompt, candidates, std::move(display), DialogParent());
    if (window.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return window.Selected();
}

}  // namespace Velumix
