// kovel.ini: five lines (POP server, SMTP server, account, sealed password, mobile address).
// Needs no GUI: load() and save() work from a plain function.
#pragma once

#include "failure/failure.h"
#include "password_sealer.h"

#include <QString>
#include <array>

namespace vantrel {

inline constexpr int kSettingCount = 5;
using SettingTexts = std::array<QString, kSettingCount>;

inline constexpr int kPopServer = 0;
inline constexpr int kSmtpServer = 1;
inline constexpr int kAccount = 2;
inline constexpr int kPassword = 3;
inline constexpr int kMobileAddress = 4;

// A real kovel.ini is a few hundred bytes; anything bigger is not one.
inline constexpr qint64 kMaxSettingsFileBytes = 64 * 1024;

// The longest value a box may hold, in UTF-16 code units (QString::size()). Server names and
// addresses end far below it (a host name at 253, an address at 254), and so do passwords.
// The press refuses a longer value by its box, and save() refuses it too, so a file this tool
// writes always loads again: five values at this bound, three bytes per unit in the locale's
// encoding, and the password sealed (base64 of the ciphertext, nonce, tag and prefix, or a
// DPAPI blob), stay well under kMaxSettingsFileBytes.
inline constexpr int kMaxSettingChars = 1024;
static_assert(kSettingCount * (3 * kMaxSettingChars * 2 + 1024 + 2) < kMaxSettingsFileBytes,
              "a file of five values at their bound must load again");

// What load() found. The window words it: the status, the lines read, the encoding and the two
// failures are all it needs.
struct LoadResult {
    enum class Status { Ok, Missing, Short, Unreadable };
    Status status = Status::Ok;
    SettingTexts texts; // what could be read; the rest stays empty
    int linesRead = 0;  // 0 to 5
    // The file is there but could not be read (too big, not text in the locale's encoding nor
    // in CP932, not a regular file, another user's ...): no value is given (the boxes start
    // empty), so what the window saves over it after a pause, which needs every box filled, is
    // what the user typed; until then the file stays as it is.
    bool keepFile = false;
    bool readAsCp932 = false; // decoded as the Windows Japanese code page
    int codePage = -1;        // on Windows, the ANSI code page the next save writes; -1 elsewhere
    Failure failure;          // status Unreadable: why (step LoadSettings, place the path)
    Failure passwordFailure;  // line 4 looked sealed but could not be opened (UnsealPassword)

    bool ok() const { return !failure; }
    bool passwordUnsealable() const { return passwordFailure.failed(); }
};

struct SaveResult {
    Failure failure;          // the old file is then left whole
    bool oldFileKept = false; // the failure left an existing kovel.ini exactly as it was
    // Saved, but a link of this user's at the path was replaced by the file (its target, which
    // was never written, when it can be read).
    bool linkReplaced = false;
    QString linkTarget;

    bool ok() const { return !failure; }
};

class SettingsFile {
public:
    SettingsFile(QString path, PasswordSealer& sealer);
    LoadResult load() const;
    // What load() makes of the file's bytes once read (the five lines, their encoding, line 4);
    // touches no file but the sealer's key.
    LoadResult parse(const QByteArray& bytes) const;
    // Refuses a value over kMaxSettingChars (by the box's name) before anything is written.
    SaveResult save(const SettingTexts& texts) const;
    const QString& path() const { return path_; }

private:
    QString path_;
    PasswordSealer& sealer_;
};

} // namespace vantrel
