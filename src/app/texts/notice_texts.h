// The Japanese words of what a poll found while the printer stays paused: the one place where a
// MailNotice becomes a sentence for the message area.
#pragma once

#include "mail/mail_notice.h"

#include <QString>

namespace vantrel::texts {

// One notice: what was found, what it means for the pause, what to do; the server's own words,
// when it said any, on a line of their own.
QString noticeText(const MailNotice& notice);

} // namespace vantrel::texts
