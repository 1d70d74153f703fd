// Seals the password for the settings file so line 4 never holds it in the clear.
#pragma once

#include <QString>
#include <optional>

namespace vantrel {

struct SealResult {
    bool ok = false;
    QString sealed; // one line of printable ASCII with a recognisable prefix
    QString error;  // Japanese reason when !ok
};

class PasswordSealer {
public:
    virtual ~PasswordSealer() = default;
    // True when the line has the sealed form's prefix and shape (it may still fail to unseal).
    virtual bool looksSealed(const QString& line) const = 0;
    virtual SealResult seal(const QString& password) = 0;
    // nullopt when the line looks sealed but cannot be opened with this user's key.
    virtual std::optional<QString> unseal(const QString& line) = 0;
    // Japanese reason for the last unseal that gave nullopt; empty when the backend cannot tell.
    virtual QString unsealError() const { return {}; }
};

} // namespace vantrel
