// Seals the password with the Windows data protection API (DPAPI), under the user's own key:
// only the same Windows user on the same PC can open it again.
#pragma once

#include "password_sealer.h"

#include <QString>
#include <optional>

namespace vantrel {

class DpapiPasswordSealer : public PasswordSealer {
public:
    bool looksSealed(const QString& line) const override;
    SealResult seal(const QString& password) override;
    std::optional<QString> unseal(const QString& line) override;
    Failure unsealFailure() const override { return unsealFailure_; }

private:
    Failure unsealFailure_;
};

} // namespace vantrel
