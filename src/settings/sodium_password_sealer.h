// Seals the password with libsodium's secretbox and a random key kept per user in a 0600 file.
#pragma once

#include "password_sealer.h"

#include <QString>
#include <optional>

namespace vantrel {

class SodiumPasswordSealer : public PasswordSealer {
public:
    // The key file is read at each seal and unseal; it is created only by the first seal.
    explicit SodiumPasswordSealer(QString keyPath);

    // The user's configuration directory (XDG_CONFIG_HOME or ~/.config) + "/vantrel/password.key".
    static QString defaultKeyPath();

    bool looksSealed(const QString& line) const override;
    SealResult seal(const QString& password) override;
    std::optional<QString> unseal(const QString& line) override;
    Failure unsealFailure() const override { return unsealFailure_; }

    const QString& keyPath() const { return keyPath_; }

private:
    QString keyPath_;
    Failure unsealFailure_;
};

} // namespace vantrel
