// What went wrong below the window, in parts: the step, the place, a kind, the peer's own words
// and what the user can do. Only the window's side turns one into sentences, so that one event
// is worded one way wherever it happens.
#pragma once

#include <QString>

namespace vantrel {

// What was being done.
enum class FailureStep : quint8 {
    None,
    SendRequest,        // the request mail to the phone (SMTP)
    ListMailbox,        // the mailbox as it stood before the request
    PollMailbox,        // a poll for the reply
    FindDefaultPrinter, // the default printer's name
    PausePrinter,
    ResumePrinter,
    ReadPrinterState,
    LoadSettings,
    SaveSettings,
    SealPassword,   // protecting the password before it is saved
    UnsealPassword, // reading the saved password back
    OpenHelp,
};

// Why it failed. Layers add kinds here as they need them; each is worded once, in src/app.
enum class FailureKind : quint16 {
    None,
    Internal, // a library could not even start (out of memory, not initialised)
    // What the user typed cannot be used.
    BadServerField,
    BadAddress,
    BadPassword,     // it holds a line break or a NUL
    PasswordTooLong, // it does not fit the login command; `number` is its length
    // Reaching the peer.
    HostNotFound,
    HostLookupTimedOut,
    ConnectRefused,
    ConnectTimedOut,
    NetworkUnreachable,
    ConnectionCut,  // closed before its answer was whole
    TimedOut,       // connected, but the answer did not come in time
    TransferFailed, // the library failed in a way none of the kinds above names
    // Encryption.
    TlsFailed,
    CertificateUntrusted,
    CertificateNameMismatch,
    CertificateExpired,
    TlsNotOffered, // the server would not start TLS on a connection that needs it
    // Logging in.
    NoSafeLogin,  // only plain-text logins offered over an unencrypted connection
    LoginRefused, // the account or the password was refused
    MailboxInUse,
    LoginTooSoon,     // the server's least time between logins has not passed
    NoLoginMechanism, // the server offers no login mechanism we can use
    LoginNotOffered,  // the server wants a login but offers none on this connection
    // The peer's answers.
    Refused,             // a command was refused: `detail` holds the server's words
    BadReply,            // an answer that is not what the protocol allows
    TooLarge,            // more than we read or keep
    NoMessageIds,        // a POP3 server that lists no message ids (UIDL)
    DuplicateMessageIds, // a POP3 server that gives one id to several messages
    GreetingRefused,     // the server refused the name we greeted it with (EHLO/HELO)
    SenderRefused,       // the envelope sender (the account) was refused
    RecipientRefused,    // the envelope recipient (the mobile address) was refused
    DeliveryUnknown,     // the message went out but its answer did not come: it may have arrived
    // Printers and the spooler.
    NoDefaultPrinter,
    PrinterMissing,
    PrinterHeldByOther,
    SpoolerUnavailable,
    AccessDenied,     // a printer or a file the user may not change
    SpoolerRefused,   // the spooler took the request and said no: `detail` holds its words
    PauseNotRecorded, // the mark that tells our pause from anyone else's could not be written
    // Files.
    FileMissing,
    FileUnreadable, // it is there but cannot be read whole
    DiskFull,
    FileLocked,
    KeyUnavailable, // the key that protects the password cannot be had
    NotRegularFile, // a directory, a FIFO, a device or a link where a file belongs: `number` a
                    // FileType of src/settings/file_type.h
    NotOwnFile,     // another user's file or link: `number` the owner's uid
    FileTooLarge,   // `number` the file's size in bytes
    NotText,        // not text in the expected encoding: `number` the Windows code page, or -1
    ReadOnlyFile,
    ReadOnlyDisk,
    WriteFailed,        // the system refused a write: `detail` holds its words
    BadValue,           // a value that cannot be saved as one line: `number` its box
    NotEncodable,       // a character the file's encoding lacks: `number` as for NotText
    KeyOpenToOthers,    // the key file can be read by others: `number` its mode
    SealedValueDamaged, // the saved password is damaged or was sealed with another key
    UnknownSealedForm,  // sealed by another build or on another system
    // The help page's browser.
    NoBrowser,       // no program opens a web page
    BrowserFailed,   // the opener ran and failed; `number` holds its code when it has one
    BrowserNoAnswer, // the opener did not end within `number` seconds (the page may be open)
};

// What the user can do about it.
enum class Remedy : quint8 {
    None,
    CheckServerName,
    CheckServerAndPort,
    CheckNetwork,
    CheckAccountAndPassword,
    RetypePassword,
    CheckMobileAddress,
    TryLater,
    AskAdministrator,
    ChooseDefaultPrinter,
    StartSpooler,
    FreeDiskSpace,
    ReplaceWithGoodFile, // put a good file in its place
    RemoveOrRename,      // what is in the way goes, or the tool starts elsewhere
    RemoveKeyFile,       // the key file goes, and the password is typed again
    AllowWriting,        // the file was made read-only
    StartElsewhere,      // the disk cannot be written
    CheckPermissions,    // the access rights of the file and its folder
    CheckTypedValues,
    CloseOtherProgram,     // another program holds the file
    SignInAgain,           // the Windows session's data protection failed
    CheckDisk,             // the file and the disk it is on
    StartCups,             // CUPS, with the command that shows whether it runs
    JoinPrinterAdminGroup, // CUPS: the group that may pause and resume queues
    GrantManagePrinter,    // Windows: the printer's "Manage this printer" right
    OpenHelpByHand,        // the page's file, `place`, in a browser
    Reinstall,
    CheckSubmissionPort,   // the usual submission ports: 587 (STARTTLS) or 465 (smtps://)
    UseImplicitTlsForm,    // port 465 wants smtps://
    DropImplicitTlsForm,   // smtps:// on a STARTTLS port
    UseImplicitTlsOrPlain, // no STARTTLS: smtps:// if the server is implicit TLS
    UseStartTls,           // the plain connection offers no login: drop smtp://
    CheckAccountAddress,
    CheckPhoneInbox, // whether the request arrived
    FixTheBox,       // the box named by `box`
};

// The box of the window that holds what could not be used.
enum class SettingBox : quint8 { None, PopServer, SmtpServer, Account, Password, MobileAddress };

// What is wrong with what the user typed (the input kinds: BadServerField, BadAddress,
// BadPassword). A fault that names a character has its code point in `number`.
enum class InputFault : quint8 {
    None,
    Empty,
    LineBreak, // CR, LF or NUL: it would end a command
    ControlCharacter,
    Blank,
    NonAscii,
    ForbiddenCharacter,
    // addresses
    NoAt,
    TwoAts,
    EmptyLocalPart,
    EmptyDomain,
    BadDomain,
    // server boxes
    OtherScheme,
    UserInfo,
    PathOrQuery,
    UnclosedBracket,
    AfterBracket,
    BadIpv6,
    UnbracketedIpv6,
    NoHost,
    BadHost,
    BadPort,
};

struct Failure {
    FailureStep step = FailureStep::None;
    FailureKind kind = FailureKind::None;
    QString place;  // "host:port", a printer's name or a file's path, as the user knows it
    QString detail; // the peer's or the library's own words, secrets already removed
    Remedy remedy = Remedy::None;
    int number = -1; // a figure the kind has: seconds of a limit or a delay, a size
    // For the input kinds: which box, and what is wrong with it. `place` then holds the
    // value as typed when it can be shown on one line, else nothing.
    SettingBox box = SettingBox::None;
    InputFault input = InputFault::None;

    bool failed() const { return kind != FailureKind::None; }
    explicit operator bool() const { return failed(); }
    friend bool operator==(const Failure&, const Failure&) = default;
};

} // namespace vantrel
