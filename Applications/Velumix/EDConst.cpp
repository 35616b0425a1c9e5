/*
 * Defines the program's shared user-facing texts: dialog titles, menu captions and hints, panel
 * labels, certificate viewer fields and the messages thrown by the signing code. Many are format
 * strings with %1 and %2 placeholders. Several are pieces meant to be joined, such as the banner
 * lines, or the signed-document warning split around its link. In captions, "&" marks the
 * accelerator letter. The second namespace block adds readable names of certificate purposes and
 * extensions.
 */
#include "EDConst.h"

namespace Velumix::EDConst {

// HelpCaption spells the same title out instead of using this constant, so the two must change
// together.
const QString ApplicationTitle = QStringLiteral("TESSIVAR Velumix");

// Titles for message boxes.
const QString AttentionTitle = QStringLiteral("Внимание");
const QString ConfirmationTitle = QStringLiteral("Подтверждение");
const QString InformationTitle = QStringLiteral("Информация");

// Infinitive verbs that fit the %1 slot of RefusedWhileEditingFormat, as in "Невозможно подписать,
// так как…". Position matters, and the two identical "сохранить" entries are separate positions.
const std::array<QString, kVerbCount> EditingVerbs = {
    QStringLiteral("закрыть"),
    QStringLiteral("создать"),
    QStringLiteral("перейти к изменению"),
    QStringLiteral("редактировать"),
    QStringLiteral("закрыть редактор"),
    QStringLiteral("извлечь"),
    QStringLiteral("заменить"),
    QStringLiteral("открыть"),
    QStringLiteral("сохранить"),
    QStringLiteral("сохранить"),
    QStringLiteral("отправить по почте"),
    QStringLiteral("отправить в систему TESSIVAR"),
    QStringLiteral("подписать"),
};
// The CR LF line breaks are part of the text itself, as in several messages below.
const QString CloseWhileEditingQuestion = QStringLiteral(
    "Вы редактируете текст структурированного электронного документа. Закрытие приведет к "
    "потере изменений.\r\nПродолжить?");
const QString RefusedWhileEditingFormat = QStringLiteral(
    "Невозможно %1, так как вы редактируете текст документа.\r\nЗавершите редактирование и "
    "повторите операцию.");
// %1 sits directly before "Сохранить" with no space, so whatever fills it must bring its own
// trailing space; the two save-first notices below end in one. %2 is the document name.
const QString SaveChangesQuestionFormat =
    QStringLiteral("%1Сохранить изменения в документе %2?");
// Name used for a document that has no file yet.
const QString UntitledDocumentName = QStringLiteral("Безымянный");

// Titles for the open, save and choose-file dialogs.
const QString OpenDocumentTitle = QStringLiteral("Открыть структурированный электронный документ");
const QString SaveDocumentTitle =
    QStringLiteral("Сохранить структурированный электронный документ");
const QString ChooseFileTitle = QStringLiteral("Выбрать файл");
const QString SaveDocumentTextTitle =
    QStringLiteral("Сохранить текст структурированного электронного документа");
// Filter entries are description and pattern pairs separated by "|", and %2 appears twice. With
// DocumentTypeName and DocumentExtension it gives "Структурированные электронные документы
// (*.esd)|*.esd|Все файлы (*.*)|*.*".
const QString FileFilterFormat = QStringLiteral("%1 (*.%2)|*.%2|Все файлы (*.*)|*.*");
const QString AllFilesFilter = QStringLiteral("Все файлы (*.*)|*.*");
const QString DocumentTypeName = QStringLiteral("Структурированные электронные документы");
// Stored without the dot; the filter format adds "*.".
const QString DocumentExtension = QStringLiteral("esd");

// Advice on how to work around a failed edit: extract the text, edit it, then replace it.
const QString EditFailedAdvice = QStringLiteral(
    "Вы можете извлечь текст документа и заменить его в структурированном электронном "
    "документе после редактирования.");
const QString DropSignaturesQuestion =
    QStringLiteral("Все подписи документа будут удалены. Продолжить?");
// %1 is the help file's path, quoted.
const QString HelpFileMissingFormat = QStringLiteral(
    "Файл справки \"%1\" не найден. Возможно, повторная установка исправит ошибку.");
const QString FileNotFoundFormat = QStringLiteral("Файл \"%1\" не найден.");

// A caption suffix: " - " followed by the text, for example " - Безымянный".
const QString CaptionSuffixFormat = QStringLiteral(" - %1");
const QString FileMenuCaption = QStringLiteral("&Файл");
const QString DocumentMenuCaption = QStringLiteral("&Документ");
const QString ServiceMenuCaption = QStringLiteral("С&ервис");
const QString HelpMenuCaption = QStringLiteral("&Справка");

// Each action has a caption with "&" and, for the open and save actions, "...". The matching hint
// repeats it without either.
const QString CreateCaption = QStringLiteral("Созд&ать");
const QString CreateHint = QStringLiteral("Создать");
const QString OpenCaption = QStringLiteral("&Открыть...");
const QString OpenHint = QStringLiteral("Открыть");
const QString SaveCaption = QStringLiteral("&Сохранить...");
const QString SaveHint = QStringLiteral("Сохранить");
const QString SaveAsCaption = QStringLiteral("Со&хранить как...");
const QString SaveAsHint = QStringLiteral("Сохранить как");
const QString ExitCaption = QStringLiteral("В&ыход");
const QString ExitHint = QStringLiteral("Выход");
const QString EditCaption = QStringLiteral("&Редактировать");
const QString EditHint = QStringLiteral("Редактировать");
const QString ViewCaption = QStringLiteral("&Просмотреть");
const QString ViewHint = QStringLiteral("Просмотреть");
const QString ImportAddCaption = QStringLiteral("&Добавить");
const QString ImportAddHint = QStringLiteral("Добавить");
const QString ImportReplaceCaption = QStringLiteral("&Заменить");
const QString ExportCaption = QStringLiteral("&Извлечь");
const QString ExportHint = QStringLiteral("Извлечь");
const QString SignCaption = QStringLiteral("П&одписать...");
const QString SignHint = QStringLiteral("Подписать");
// Shares its wording with the editing verb and SignedWarningLink, because dropping signatures is
// presented as going on to edit.
const QString DropSignaturesCaption = QStringLiteral("П&ерейти к изменению");
const QString DropSignaturesHint = QStringLiteral("Перейти к изменению");
const QString SendToTessivarCaption = QStringLiteral("&Отправить в TESSIVAR");
const QString SendToTessivarHint = QStringLiteral("Отправить в TESSIVAR");
const QString SendByMailCaption = QStringLiteral("Отправить по &почте");
const QString SendByMailHint = QStringLiteral("Отправить по почте");
const QString VisitWebSiteCaption = QStringLiteral("Сайт разработчика");
const QString HelpCaption = QStringLiteral("&Справка: TESSIVAR Velumix");
const QString HelpHint = QStringLiteral("Справка");
const QString AboutCaption = QStringLiteral("&О программе...");
const QString AboutHint = QStringLiteral("О программе");
const QString InsertDateTimeCaption = QStringLiteral("Вставить текущую дату/время");
const QString DateLookupCaption = QStringLiteral("Задать дату");

const QString BannerImportant = QStringLiteral("Важно!");
// One string per displayed banner line; the sentence ends in BannerLink.
const QString BannerLine1 =
    QStringLiteral("Чтобы отправлять электронные документы контрагентам и");
const QString BannerLine2 =
    QStringLiteral("контролирующим органам, необходимо воспользоваться");
const QString BannerLink = QStringLiteral("сервисом Halvorant");
// The leading spaces, and for the text group also the trailing one, are part of the captions.
const QString DocumentPanelCaption = QStringLiteral(" Документ");
const QString DocumentTextGroupCaption = QStringLiteral(" Текст документа ");
const QString NoDocumentText = QStringLiteral("Нет текста документа");
const QString EditLinkCaption = QStringLiteral("Редактировать");
const QString ExportLinkCaption = QStringLiteral("Извлечь");
const QString ImportLinkCaption = QStringLiteral("Добавить");
const QString SignaturesPanelCaption = QStringLiteral(" Подписи");
const QString DocumentNotSigned = QStringLiteral("Документ не подписан");
const QString SignLinkCaption = QStringLiteral("Подписать");
const QString SignedWarningLine1 =
    QStringLiteral("Документ доступен только для просмотра, так как он подписан.");
// The second warning line is split into three pieces so the middle one, SignedWarningLink, can be
// shown as a link: "Вы можете " + link + ", но при этом все подписи". The spaces at the joins are
// inside the pieces.
const QString SignedWarningLine2Start = QStringLiteral("Вы можете ");
const QString SignedWarningLink = QStringLiteral("перейти к изменению");
const QString SignedWarningLine2End = QStringLiteral(", но при этом все подписи");
const QString SignedWarningLine3 = QStringLiteral("будут удалены.");
const QString RecommendsLine = QStringLiteral("TESSIVAR рекомендует");
const QString HalvorantLink = QStringLiteral("Halvorant");

// Field labels, each ending in a colon.
const QString NameLabel = QStringLiteral("Наименование:");
const QString OrganizationLabel = QStringLiteral("Организация:");
const QString NumberLabel = QStringLiteral("Номер:");
const QString DateLabel = QStringLiteral("Дата:");
// %1 is the modification time.
const QString ModifiedFormat = QStringLiteral("Изменено: %1");
// %2 takes a plural ending: with 1 and SignatureEndingOne it reads "Всего 1 подпись.", with 3 and
// SignatureEndingFew "Всего 3 подписи.", and with 5 and SignatureEndingMany "Всего 5 подписей.".
const QString SignatureCountFormat = QStringLiteral("Всего %1 подпис%2.");
const QString SignatureEndingMany = QStringLiteral("ей");
const QString SignatureEndingOne = QStringLiteral("ь");
const QString SignatureEndingFew = QStringLiteral("и");
// %1 is the signing date.
const QString SignedAtFormat = QStringLiteral("Подписано %1");
// %1 sits directly before "достоверна", so it is either empty or SignatureNot plus a space:
// "Подпись достоверна" versus "Подпись не достоверна". SignatureNot itself has no trailing space.
const QString SignatureStatusFormat = QStringLiteral("Подпись %1достоверна");
const QString SignatureNot = QStringLiteral("не");
// Two lines of one message.
const QString TrustNotChecked1 = QStringLiteral("Не удалось проверить");
const QString TrustNotChecked2 = QStringLiteral("доверие к сертификату");
const QString UnknownCertificate = QStringLiteral("Неизвестный сертификат");
const QString CannotVerify = QStringLiteral("Невозможно проверить");
// Fits the case where a signature fails verification and no certificate is reported for it.
const QString CertificateOfInvalidSignature =
    QStringLiteral("Не удалось получить сертификат, так как подпись недостоверна.");
// Appends three dots to a shortened text.
const QString ShortenedFormat = QStringLiteral("%1...");

const QString CalendarCaption = QStringLiteral("Ввод даты");
const QString OkCaption = QStringLiteral("OK");
const QString CancelCaption = QStringLiteral("Отмена");
const QString AboutFormCaption = QStringLiteral("О программе");
// %1 is the version string.
const QString VersionFormat = QStringLiteral("Версия программы %1");
const QString DeveloperSiteLink = QStringLiteral("Веб-сайт разработчика");

const QString SignFormCaption = QStringLiteral("Подписание документа");
const QString CertificateLabel = QStringLiteral("Сертификат:");
const QString CommentLabel = QStringLiteral("Примечание:");
// The button that opens the certificate chooser is labelled with three dots only.
const QString ChooseCertificateCaption = QStringLiteral("...");
const QString SignOkCaption = QStringLiteral("ОК");
// Title and prompt for the certificate chooser.
const QString ChooseCertificateTitle = QStringLiteral("Выбор сертификата");
const QString ChooseCertificatePrompt = QStringLiteral("Существующие сертификаты:");

// Signing messages: NoPersonalStore when the personal store cannot be listed, EmptyPersonalStore
// when no certificate may sign now, ChosenCertificateInvalid when the chosen certificate fails the
// chain checks, and KeyNotForSigning when its key usage lacks digital signature.
const QString NoPersonalStore = QStringLiteral(
    "Интерфейс личного хранилища сертификатов не указан! Обратитесь к разработчику системы.");
const QString EmptyPersonalStore = QStringLiteral(
    "Личное хранилище сертификатов пусто! Обратитесь к администратору системы.");
const QString ChosenCertificateInvalid = QStringLiteral(
    "Выбранный сертификат недействителен! Возможно, срок его использования истек или "
    "сертификат отозван.");
const QString KeyNotForSigning = QStringLiteral(
    "Ключ не предназначен для подписания данных, в свойстве \"Использование ключа\" "
    "сертификата не содержится значение \"Электронная подпись\".");

// Both notices end in a space so that further text can follow them directly.
const QString MailSaveFirstNotice =
    QStringLiteral("Отправка по почте возможна только после сохранения изменений. ");
const QString TessivarSaveFirstNotice =
    QStringLiteral("Отправка в TESSIVAR возможна только после сохранения изменений. ");
// %1 is what is being sent.
const QString MailSubjectFormat = QStringLiteral("Отправка %1");
// The attached file name or link goes into %1, on its own line after the CR LF.
const QString MailNoteFormat = QStringLiteral(
    "Сообщение готово к отправке со следующим присоединенным файлом или ссылкой:\r\n%1");
// %1 is the name of the target system, in quotes.
const QString NotTessivarSystemFormat = QStringLiteral(
    "Невозможно отправить документ в систему \"%1\", так как она не является системой "
    "TESSIVAR.");

const QString KeyPasswordCaption = QStringLiteral("Пароль закрытого ключа");
// %1 names the certificate, in quotes.
const QString KeyPasswordPromptFormat =
    QStringLiteral("Введите пароль закрытого ключа сертификата \"%1\".");
const QString KeyPasswordLabel = QStringLiteral("&Пароль:");
const QString KeyPasswordWrong = QStringLiteral("Неверный пароль. Повторите ввод.");

// Column headings of the certificate chooser table.
const QString SelectIssuedToColumn = QStringLiteral("Кому выдан");
const QString SelectIssuedByColumn = QStringLiteral("Кем выдан");
const QString SelectValidToColumn = QStringLiteral("Действителен по");
const QString SelectPurposesColumn = QStringLiteral("Назначения");
const QString SelectFriendlyNameColumn = QStringLiteral("Понятное имя");
const QString ViewCertificateCaption = QStringLiteral("&Просмотр сертификата");
const QString SelectCertificateTableName = QStringLiteral("Список сертификатов");

// Certificate viewer caption and tab names.
const QString CertificateFormCaption = QStringLiteral("Сертификат");
const QString GeneralTab = QStringLiteral("Общие");
const QString DetailsTab = QStringLiteral("Состав");
const QString PathTab = QStringLiteral("Путь сертификации");
const QString CertificateInformation = QStringLiteral("Сведения о сертификате");
const QString PurposesIntro = QStringLiteral("Этот сертификат предназначается для:");
const QString IssuedToLabel = QStringLiteral("Кому выдан:");
const QString IssuedByLabel = QStringLiteral("Кем выдан:");
// %1 and %2 are the first and last days of validity.
const QString ValidityFormat = QStringLiteral("Действителен с %1 по %2");
const QString HasPrivateKey = QStringLiteral("Есть закрытый ключ для этого сертификата.");
// One status text per kind of chain result, with StatusOther covering anything else.
const QString StatusOk = QStringLiteral("Этот сертификат в порядке.");
const QString StatusUntrustedRoot = QStringLiteral(
    "Цепочка сертификатов обработана, но прервана на корневом сертификате, который не "
    "является доверенным.");
const QString StatusNotTimeValid = QStringLiteral(
    "Истек срок действия этого сертификата или он еще не вступил в силу.");
const QString StatusRevoked = QStringLiteral("Этот сертификат был отозван центром сертификации.");
const QString StatusNotSignatureValid =
    QStringLiteral("Этот сертификат имеет недействительную цифровую подпись.");
const QString StatusPartialChain =
    QStringLiteral("Недостаточно информации для проверки этого сертификата.");
// Revocation unknown is the one failing status that IsCertificateValid still accepts as valid.
const QString StatusRevocationUnknown =
    QStringLiteral("Не удалось проверить, не отозван ли этот сертификат.");
const QString StatusConstraints = QStringLiteral(
    "Сертификат выдан центром сертификации, которому не разрешено выдавать такие сертификаты.");
const QString StatusOther = QStringLiteral("Этот сертификат не прошел проверку.");
const QString AnyPurpose = QStringLiteral("Все назначения");
// Headings and field names of the viewer's details list.
const QString FieldColumn = QStringLiteral("Поле");
const QString ValueColumn = QStringLiteral("Значение");
const QString FieldVersion = QStringLiteral("Версия");
const QString FieldSerialNumber = QStringLiteral("Серийный номер");
const QString FieldSignatureAlgorithm = QStringLiteral("Алгоритм подписи");
const QString FieldIssuer = QStringLiteral("Издатель");
const QString FieldValidFrom = QStringLiteral("Действителен с");
const QString FieldValidTo = QStringLiteral("Действителен по");
const QString FieldSubject = QStringLiteral("Субъект");
const QString FieldPublicKey = QStringLiteral("Открытый ключ");
const QString FieldSha1Thumbprint = QStringLiteral("Отпечаток SHA-1");
const QString FieldSha256Thumbprint = QStringLiteral("Отпечаток SHA-256");
// %1 is the key algorithm and %2 its size in bits.
const QString PublicKeyFormat = QStringLiteral("%1 (%2 бит)");
const QString CriticalExtension = QStringLiteral("критическое");
const QString NonCriticalExtension = QStringLiteral("некритическое");
const QString PathLabel = QStringLiteral("Путь сертификации:");
const QString CertificateStatusLabel = QStringLiteral("Состояние сертификата:");
// The "..." signals that a confirmation question follows.
const QString TrustRootCaption = QStringLiteral("&Доверять этому корневому сертификату...");
// %1 is the certificate's name, in quotes, and %2 its SHA-256 thumbprint on its own line. The text
// before "^" is the question, the text after it the explanation, and the last sentence has no
// period.
const QString TrustRootQuestionFormat = QStringLiteral(
    "Сделать доверенным корневой сертификат \"%1\"?^Подписи, проверенные с этим сертификатом, "
    "будут считаться подписями доверенных лиц.\r\nОтпечаток (SHA-256):\r\n%2\r\n"
    "Соглашайтесь, только если этот отпечаток совпадает с отпечатком, полученным от центра "
    "сертификации надежным путем");
const QString TrustRootNotCa = QStringLiteral(
    "Этот сертификат не является сертификатом центра сертификации, поэтому его нельзя "
    "сделать доверенным корневым.");
// %1 is the reason the store rejected the certificate.
const QString TrustRootFailedFormat = QStringLiteral(
    "Не удалось добавить сертификат в хранилище доверенных корневых сертификатов: %1");
// Shown in place of a missing friendly name.
const QString NoFriendlyName = QStringLiteral("Нет");
const QString PathCertificateColumn = QStringLiteral("Сертификат");
const QString FieldListName = QStringLiteral("Поля сертификата");
const QString FieldValueName = QStringLiteral("Значение поля");

}  // namespace Velumix::EDConst

namespace Velumix::EDConst {

// Readable names of certificate purposes and key usages.
const QString PurposeServerAuth = QStringLiteral("Проверка подлинности сервера");
const QString PurposeClientAuth = QStringLiteral("Проверка подлинности клиента");
const QString PurposeCodeSigning = QStringLiteral("Подписывание кода");
const QString PurposeEmailProtection = QStringLiteral("Защищенная электронная почта");
const QString PurposeTimeStamping = QStringLiteral("Установка метки времени");
const QString PurposeOcspSigning = QStringLiteral("Подписывание ответов OCSP");
const QString PurposeDigitalSignature = QStringLiteral("Электронная подпись");
const QString PurposeNonRepudiation = QStringLiteral("Неотрекаемость");
// Readable names of certificate extensions.
const QString ExtensionKeyUsage = QStringLiteral("Использование ключа");
const QString ExtensionExtendedKeyUsage = QStringLiteral("Улучшенный ключ");
const QString ExtensionBasicConstraints = QStringLiteral("Основные ограничения");
const QString ExtensionSubjectKeyIdentifier = QStringLiteral("Идентификатор ключа субъекта");
const QString ExtensionAuthorityKeyIdentifier =
    QStringLiteral("Идентификатор ключа центра сертификации");
const QString ExtensionCrlDistributionPoints =
    QStringLiteral("Точки распространения списков отзыва (CRL)");
const QString ExtensionSubjectAltName = QStringLiteral("Дополнительное имя субъекта");
const QString ExtensionCertificatePolicies = QStringLiteral("Политики сертификата");
const QString ExtensionNameConstraints = QStringLiteral("Ограничения имен");
const QString ExtensionAuthorityInfoAccess =
    QStringLiteral("Доступ к информации о центрах сертификации");
// Pairs a name with a second value in parentheses. ExtensionKeyUsage with CriticalExtension gives
// "Использование ключа (критическое)".
const QString ExtensionValueFormat = QStringLiteral("%1 (%2)");

}  // namespace Velumix::EDConst
