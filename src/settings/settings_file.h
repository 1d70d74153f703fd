// kovel.ini: five lines (POP server, SMTP server, account, sealed password, mobile address).
#pragma once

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

struct LoadResult {
    enum class Status { Ok, Missing, Short, Unreadable };
    Status status = Status::Ok;
    SettingTexts texts;              // what could be read; the rest stays empty
    int linesRead = 0;               // 0 to 5
    bool passwordUnsealable = false; // line 4 looked sealed but could not be opened
    QString message;                 // Japanese text for the message area; empty when all is well
};

struct SaveResult {
    bool ok = false;
    QString error; // Japanese reason when !ok; the old file is then left whole
};

class SettingsFile {
public:
    SettingsFile(QString path, PasswordSealer& sealer);
    LoadResult load() const;
    SaveResult save(const SettingTexts& texts) const;
    const QString& path() const { return path_; }

private:
    QString path_;
    PasswordSealer& sealer_;
};

} // namespace vantrel
