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
    QString unsealError() const override { return unsealError_; }

private:
    QString unsealError_;
};

} // namespace vantrel
