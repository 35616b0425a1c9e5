/*
 * Shows one certificate in a modal window of three tabs, using two values computed once in the
 * constructor: the certificate's details for the first two tabs, and its chain as built against
 * the store for the path tab. The tab builders only create the widgets and keep pointers to them.
 * ShowPath then fills the status label, the trust button and the path tree from FPath, so it has
 * to run after all three tabs exist. Trusting the root is the only action that changes state: it
 * writes into the store, replaces FStore and FPath, and runs ShowPath again.
 */
#include "EDCertificateFm.h"

#include "EDConst.h"
#include "EDErrorHandler.h"
#include "EDMessageDialog.h"
#include "EDSignFm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace Velumix {

namespace {

// One role serves two lists: in the field list, column 1 holds a field's full, unshortened value,
// and in the path tree, column 0 holds the link's index in FPath.Links.
constexpr int kLinkRole = Qt::UserRole;

// Gives only the date, in the user's local time zone and the locale's short format; DateTimeText
// keeps the time as well.
QString DateText(const QDateTime& moment) {
    return QLocale().toString(moment.toLocalTime().date(), QLocale::ShortFormat);
}

QString DateTimeText(const QDateTime& moment) {
    return QLocale().toString(moment.toLocalTime(), QLocale::ShortFormat);
}

// Labels built here wrap long text and let the user select it with the mouse to copy it.
QLabel* WrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Judges one link's status with the path's own test, by asking a path that has no links and
// carries that status whether it holds.
bool LinkHolds(unsigned status) {
    return TEDCertificatePath{{}, status}.Holds();
}

}  // namespace

// FPath is built from FStore in this list, which works because FStore is declared, and so
// initialised, before FPath.
TEDCertificateFm::TEDCertificateFm(const Kv::TKvCertificate& certificate,
                                   Kv::TKvCertificateStore store, QWidget* parent)
    : TEDScaledForm<QDialog>(parent),
      FCertificate(certificate),
      FStore(std::move(store)),
      FDetails(ReadCertificateDetails(certificate)),
      FPath(BuildCertificatePath(certificate, FStore)) {
    setObjectName(QStringLiteral("EDCertificateFm"));
    setWindowTitle(EDConst::CertificateFormCaption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(420, 460);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    FTabs = new QTabWidget(this);
    FTabs->setObjectName(QStringLiteral("CertificateTabs"));
    // Each builder stores the widgets that ShowPath writes to, so these three calls must come
    // before ShowPath below.
    FTabs->addTab(CreateGeneralTab(), EDConst::GeneralTab);
    FTabs->addTab(CreateDetailsTab(), EDConst::DetailsTab);
    FTabs->addTab(CreatePathTab(), EDConst::PathTab);
    layout->addWidget(FTabs, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(EDConst::OkCaption, QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    ShowPath();
}

void TEDCertificateFm::DisplayCertificate(const Kv::TKvCertificate& certificate,
                                          const Kv::TKvCertificateStore& store) {
    // The window lives on this stack frame and is destroyed when exec returns.
    TEDCertificateFm window(certificate, store, DialogParent());
    window.exec();
}

QString TEDCertificateFm::StatusText() const {
    return FStatusLabel->text();
}

QWidget* TEDCertificateFm::CreateGeneralTab() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);

    auto* heading = new QLabel(EDConst::CertificateInformation, page);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);

    // Left empty here; ShowPath writes the chain's summary into it.
    FStatusLabel = WrappedLabel(QString(), page);
    FStatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    layout->addWidget(FStatusLabel);
    FTrustRootButton = new QPushButton(EDConst::TrustRootCaption, page);
    FTrustRootButton->setObjectName(QStringLiteral("TrustRootButton"));
    connect(FTrustRootButton, &QPushButton::clicked, this, [this] { TrustRootButtonClick(); });
    layout->addWidget(FTrustRootButton, 0, Qt::AlignLeft);

    layout->addWidget(new QLabel(EDConst::PurposesIntro, page));
    // Puts each purpose on its own bulleted line: purposes "A" and "B" give "• A\n• B", and an
    // empty list leaves a lone bullet.
    auto* purposes = WrappedLabel(
        QStringLiteral("• ") + FDetails.Purposes.join(QStringLiteral("\n• ")), page);
    purposes->setIndent(12);
    purposes->setAccessibleName(EDConst::PurposesIntro);
    layout->addWidget(purposes);

    auto* names = new QFormLayout();
    // Each row's caption is the buddy and accessible name of its value label, so the value is
    // announced together with its caption.
    auto addRow = [&](const QString& caption, const QString& value) {
        auto* label = new QLabel(caption, page);
        QLabel* field = WrappedLabel(value, page);
        field->setAccessibleName(caption);
        label->setBuddy(field);
        names->addRow(label, field);
    };
    addRow(EDConst::IssuedToLabel, GetCertificateDisplayName(FCertificate));
    addRow(EDConst::IssuedByLabel, GetCertificateDisplayName(FCertificate.IssuerName()));
    layout->addLayout(names);
    layout->addWidget(WrappedLabel(
        EDConst::ValidityFormat.arg(DateText(FDetails.ValidFrom), DateText(FDetails.ValidTo)), page));

    // The private-key note appears only when the store's personal certificates include this
    // certificate.
    bool hasKey = false;
    try {
        hasKey = FStore.PersonalCertificates().contains(FCertificate);
    } catch (const std::exception&) {
        // An unreadable personal folder holds no key for this window.
    }
    if (hasKey) {
        layout->addWidget(WrappedLabel(EDConst::HasPrivateKey, page));
    }
    layout->addStretch(1);
    return page;
}

QWidget* TEDCertificateFm::CreateDetailsTab() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    FFieldList = new QTreeWidget(page);
    FFieldList->setObjectName(QStringLiteral("FieldList"));
    FFieldList->setAccessibleName(EDConst::FieldListName);
    FFieldList->setRootIsDecorated(false);
    FFieldList->setAllColumnsShowFocus(true);
    FFieldList->setHeaderLabels({EDConst::FieldColumn, EDConst::ValueColumn});

    // The list shows a multi-line value on one line, so "a\nb" appears as "a; b"; the original
    // text goes into kLinkRole for the value box below.
    auto addField = [this](const QString& name, const QString& value) {
        auto* item = new QTreeWidgetItem(FFieldList, {name, QString(value).replace(QLatin1Char('\n'), QStringLiteral("; "))});
        item->setData(1, kLinkRole, value);
    };
    addField(EDConst::FieldVersion, QStringLiteral("V%1").arg(FDetails.Version));
    addField(EDConst::FieldSerialNumber, FDetails.SerialNumber);
    addField(EDConst::FieldSignatureAlgorithm, FDetails.SignatureAlgorithm);
    addField(EDConst::FieldIssuer, FDetails.Issuer);
    addField(EDConst::FieldValidFrom, DateTimeText(FDetails.ValidFrom));
    addField(EDConst::FieldValidTo, DateTimeText(FDetails.ValidTo));
    addField(EDConst::FieldSubject, FDetails.Subject);
    // Unlike addField rows, the list shows only the key's algorithm and size, while the value box
    // adds the key's hex after a blank line.
    auto* key = new QTreeWidgetItem(
        FFieldList, {EDConst::FieldPublicKey,
                     EDConst::PublicKeyFormat.arg(FDetails.PublicKeyAlgorithm).arg(FDetails.PublicKeyBits)});
    key->setData(1, kLinkRole,
                 EDConst::PublicKeyFormat.arg(FDetails.PublicKeyAlgorithm).arg(FDetails.PublicKeyBits) +
                     QStringLiteral("\n\n") + FDetails.PublicKeyValue);
    for (const TEDCertificateExtension& extension : FDetails.Extensions) {
        addField(extension.Name,
                 EDConst::ExtensionValueFormat.arg(extension.Value,
                                                   extension.Critical ? EDConst::CriticalExtension
                                                                      : EDConst::NonCriticalExtension));
    }
    addField(EDConst::FieldSha1Thumbprint, FDetails.Sha1Thumbprint);
    addField(EDConst::FieldSha256Thumbprint, FDetails.Sha256Thumbprint);
    FFieldList->resizeColumnToContents(0);
    layout->addWidget(FFieldList, 2);

    FFieldValueEdit = new QPlainTextEdit(page);
    FFieldValueEdit->setObjectName(QStringLiteral("FieldValueEdit"));
    FFieldValueEdit->setAccessibleName(EDConst::FieldValueName);
    FFieldValueEdit->setReadOnly(true);
    layout->addWidget(FFieldValueEdit, 1);
    // Connected before the first row is made current, so the value box is filled at once with the
    // version row's value.
    connect(FFieldList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        FFieldValueEdit->setPlainText(item ? item->data(1, kLinkRole).toString() : QString());
    });
    FFieldList->setCurrentItem(FFieldList->topLevelItem(0));
    return page;
}

QWidget* TEDCertificateFm::CreatePathTab() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* pathLabel = new QLabel(EDConst::PathLabel, page);
    layout->addWidget(pathLabel);
    FPathTree = new QTreeWidget(page);
    FPathTree->setObjectName(QStringLiteral("PathTree"));
    FPathTree->setHeaderHidden(true);
    FPathTree->setAccessibleName(EDConst::PathTab);
    pathLabel->setBuddy(FPathTree);
    layout->addWidget(FPathTree, 2);
    auto* statusLabel = new QLabel(EDConst::CertificateStatusLabel, page);
    layout->addWidget(statusLabel);
    FLinkStatusEdit = new QPlainTextEdit(page);
    FLinkStatusEdit->setObjectName(QStringLiteral("LinkStatusEdit"));
    FLinkStatusEdit->setReadOnly(true);
    statusLabel->setBuddy(FLinkStatusEdit);
    layout->addWidget(FLinkStatusEdit, 1);
    // The tree stays empty here; ShowPath fills it and selects its last item, which fires this
    // handler.
    connect(FPathTree, &QTreeWidget::currentItemChanged, this, [this] { ShowLinkStatus(); });
    return page;
}

void TEDCertificateFm::ShowPath() {
    FStatusLabel->setText(ChainStatusText(FPath.Status));
    // The button shows only for a chain that ends at a root the store does not trust.
    FTrustRootButton->setVisible(FPath.RootUntrusted());

    // Cleared first because ShowPath runs again after a root has been trusted.
    FPathTree->clear();
    QTreeWidgetItem* parent = nullptr;
    QTreeWidgetItem* last = nullptr;
    const QIcon good = style()->standardIcon(QStyle::SP_DialogApplyButton);
    const QIcon bad = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    for (int i = 0; i < FPath.Links.size(); ++i) {
        const TEDChainLink& link = FPath.Links.at(i);
        const QString name = GetCertificateDisplayName(link.Certificate);
        // Each link is nested under the one before it, so the root sits at the top and the
        // window's certificate is the deepest item.
        auto* item = parent ? new QTreeWidgetItem(parent, {name}) : new QTreeWidgetItem(FPathTree, {name});
        item->setData(0, kLinkRole, i);
        // A link whose status holds gets the apply icon and any other link gets the warning icon;
        // the tooltip gives the sentence for that link's own status.
        item->setIcon(0, LinkHolds(link.Status) ? good : bad);
        item->setToolTip(0, ChainStatusText(link.Status));
        parent = item;
        last = item;
    }
    FPathTree->expandAll();
    // The window's own certificate, at the bottom of the path, is where its status shows.
    FPathTree->setCurrentItem(last);
    // With no links, last stays null, no item is current, and ShowLinkStatus clears the status
    // box.
    ShowLinkStatus();
}

void TEDCertificateFm::ShowLinkStatus() {
    const QTreeWidgetItem* item = FPathTree->currentItem();
    if (item == nullptr) {
        FLinkStatusEdit->clear();
        return;
    }
    // Uses the index stored by ShowPath. With three links, index 2 shows FPath.Status, and index 0
    // shows the root's own status.
    const int index = item->data(0, kLinkRole).toInt();
    // The window's certificate speaks for the whole chain; a link above it for itself.
    const unsigned status =
        index == FPath.Links.size() - 1 ? FPath.Status : FPath.Links.at(index).Status;
    FLinkStatusEdit->setPlainText(ChainStatusText(status));
}

void TEDCertificateFm::TrustRootButtonClick() {
    // This guard also covers calls made without the button, since the method is public; the button
    // is visible under the same condition.
    if (!FPath.RootUntrusted()) {
        return;
    }
    // Links run from the root downward, so the first link is the root to trust.
    const Kv::TKvCertificate root = FPath.Links.first().Certificate;
    const TEDCertificateDetails details = ReadCertificateDetails(root);
    // A root that is not a CA certificate is refused with a warning before the user is asked
    // anything.
    if (!details.IsCa) {
        ShowMessageDialog(EDConst::TrustRootNotCa, EDConst::AttentionTitle, QString(),
                          TEDMessageIcon::Warning, 0, {QString::fromUtf16(kOkButton)});
        return;
    }
    const int answer = ShowMessageDialog(
        EDConst::TrustRootQuestionFormat.arg(GetCertificateDisplayName(root), details.Sha256Thumbprint),
        EDConst::ConfirmationTitle, QString(), TEDMessageIcon::Shield, 1,
        {QString::fromUtf16(kYesButton), QString::fromUtf16(kNoButton)});
    // Any answer other than 0, the index of Yes among the buttons, leaves the store untouched.
    if (answer != 0) {
        return;
    }
    try {
        TrustRootCertificate(root, FStore);
    } catch (const std::exception& E) {
        // On failure the error is shown, and the window keeps its old store and path.
        TExceptionHandler::AppExceptionHandler(this, E);
        return;
    }
    // A new store object reads the trusted roots afresh.
    FStore = Kv::TKvCertificateStore(FStore.Folder());
    // The chain is rebuilt against the new store, so ShowPath shows its new statuses and hides the
    // button if the root is now trusted.
    FPath = BuildCertificatePath(FCertificate, FStore);
    ShowPath();
}

}  // namespace Velumix
