// Seals the password for the settings file so line 4 never holds it in the clear.
#pragma once

#include "failure/failure.h"

#include <QString>
#include <optional>

namespace vantrel {

struct SealResult {
    QString sealed;  // one line of printable ASCII with a recognisable prefix
    Failure failure; // step SealPassword; place the key's file where there is one

    bool ok() const { return !failure; }
};

class PasswordSealer {
public:
    virtual ~PasswordSealer() = default;
    // True when the line has the sealed form's prefix and shape (it may still fail to unseal).
    virtual bool looksSealed(const QString& line) const = 0;
    virtual SealResult seal(const QString& password) = 0;
    // nullopt when the line looks sealed but cannot be opened with this user's key.
    virtual std::optional<QString> unseal(const QString& line) = 0;
    // Why the last unseal gave nullopt (step UnsealPassword); none when the backend cannot tell.
    virtual Failure unsealFailure() const { return {}; }
};

} // namespace vantrel
