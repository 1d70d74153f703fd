#!/usr/bin/python3
"""Builds the corpus of phone replies that the header reader and the poll are tested against.

    make_corpus.py              writes every *.eml (running mutt, neomutt, s-nail and GNU
                                mailutils' mail, which must be installed) and expected.json
    make_corpus.py --expected   recomputes expected.json from the committed *.eml files
    make_corpus.py --check      exits 1 when Python's email package no longer reads the
                                committed files as expected.json says (run by ctest)

The mail programs come from Debian (apt-get install mutt neomutt s-nail mailutils); they are
needed only to write the corpus, not to test against it. No mail is sent: each mail program hands its message to capture.sh, which writes it to a file.
The programs run with HOME in a temporary directory, so no personal configuration takes part.

The oracle is Python's email package with policy.default: the decoded Subject and the sender's
bare address (the local part unquoted). Each case also states what the reply means (the subject
and address it was written with); the two must agree, except in the cases that say why Python
reads them otherwise (a character split across encoded words, mislabelled charsets, raw 8-bit
headers, an 8-bit local part). There the meaning is expected, and the
reason and Python's own reading are recorded beside it.

"release" says whether the reply must release the queue for the mobile address in "mobile",
with the account pc@example.test whose server signs its Authentication-Results as
mx.example.test: the keyword in the subject, the sender equal to the mobile address (ASCII case
ignored), and no dmarc=fail (or spf=fail without a DKIM pass) recorded by that server.
"""

import base64
import email
import email.policy
import json
import os
import shutil
import subprocess
import sys
import tempfile
from email.header import Header
from email.headerregistry import Address
from email.message import EmailMessage, Message
from email.utils import formataddr

HERE = os.path.dirname(os.path.abspath(__file__))
KEYWORD = "print_job_resume"
ACCOUNT = "pc@example.test"
OWN_SERVER = "mx.example.test"

CARRIER = "taro..yamada.@docomo.ne.jp"
LONG_SUBJECT = ("Re: print_job_resume 印刷を再開してください。出先から携帯電話で返信しています。"
                "よろしくお願いいたします。")
SHORT_SUBJECT = "Re: print_job_resume 印刷を再開してください"
BODY = "了解\n"


class Case:
    def __init__(self, name, make, subject, address, mobile=None, forged=False,
                 python_differs=None):
        self.name = name
        self.make = make  # () -> bytes
        self.subject = subject  # what the reply was written with
        self.address = address  # "" when the From is not one well-formed mailbox
        self.mobile = mobile if mobile is not None else address
        self.forged = forged
        self.python_differs = python_differs

    def release(self):
        return (KEYWORD in self.subject and self.address != "" and
                self.address.lower() == self.mobile.lower() and not self.forged)


# ---- the mail programs ----------------------------------------------------------------------

class Programs:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="vantrel-corpus-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.capture = os.path.join(self.tmp, "capture.sh")
        with open(self.capture, "w") as f:
            f.write('#!/bin/sh\ncat > "$CAPTURE_OUT"\n')
        os.chmod(self.capture, 0o755)

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run(self, argv, extra_env=None):
        out = os.path.join(self.tmp, "out.eml")
        if os.path.exists(out):
            os.unlink(out)
        env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "LC_ALL": "C.UTF-8",
               "CAPTURE_OUT": out}
        env.update(extra_env or {})
        subprocess.run(argv, input=BODY.encode(), env=env, cwd=self.tmp, check=True,
                       timeout=30, stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()

    def mutt(self, program, send_charset, realname, address, subject):
        rc = os.path.join(self.tmp, "muttrc")
        with open(rc, "w") as f:
            f.write(f'set sendmail="{self.capture}"\nset from="{address}"\n'
                    f'set realname="{realname}"\nset use_from=yes\nset charset="utf-8"\n'
                    f'set send_charset="{send_charset}"\nset record=""\nset editor="true"\n')
        return self.run([program, "-n", "-F", rc, "-s", subject, "--", ACCOUNT])

    def snail(self, from_, sendcharsets, subject):
        return self.run(["s-nail", "-:/", "-Snosave", f"-Smta={self.capture}", f"-Sfrom={from_}",
                         f"-Ssendcharsets={sendcharsets}", "-Sttycharset=utf-8", "-s", subject,
                         ACCOUNT])

    def mailutils(self, from_, subject):
        return self.run(["mail", "-E", f"set sendmail=prog://{self.capture}", "-a",
                         f"From: {from_}", "-s", subject, ACCOUNT])


# ---- Python's email package ------------------------------------------------------------------

def py_compat32(charset, name, address, subject, maxlinelen=76):
    msg = Message()
    msg["From"] = formataddr((name, address), charset)
    msg["To"] = ACCOUNT
    msg["Subject"] = Header(subject, charset, maxlinelen=maxlinelen)
    msg["Date"] = "Tue, 02 Jun 2025 10:01:00 +0900"
    msg.set_payload(BODY, charset)
    return msg.as_bytes(policy=email.policy.compat32)


def py_modern(policy, name, username, domain, subject):
    msg = EmailMessage(policy=policy)
    msg["From"] = Address(name, username, domain)
    msg["To"] = ACCOUNT
    msg["Subject"] = subject
    msg["Date"] = "Tue, 02 Jun 2025 10:01:00 +0900"
    msg.set_content(BODY)
    return msg.as_bytes()


# ---- hand-made carrier forms -----------------------------------------------------------------

def b_word(charset, data):
    return b"=?" + charset.encode() + b"?B?" + base64.b64encode(data) + b"?="


def jis(text):
    return text.encode("iso-2022-jp")


def raw(from_, subject, extra=b""):
    def make():
        return (extra + b"From: " + from_ + b"\nTo: " + ACCOUNT.encode() + b"\nSubject: " +
                subject + b"\nDate: Tue, 02 Jun 2025 10:01:00 +0900\nMIME-Version: 1.0\n"
                b"Content-Type: text/plain; charset=us-ascii\n\nok\n")
    return make


def split_bytes_words(charset, data, cut):
    return b_word(charset, data[:cut]) + b"\n " + b_word(charset, data[cut:])


def cases(programs):
    p = programs
    reply_jp = "【返信】Re: print_job_resume です"
    long_jis = jis(LONG_SUBJECT)
    utf8_reply = reply_jp.encode()
    return [
        # Mail programs.
        Case("mutt_iso2022jp_long",
             lambda: p.mutt("mutt", "iso-2022-jp", "山田, 太郎 <自宅>", CARRIER, LONG_SUBJECT),
             LONG_SUBJECT, CARRIER),
        Case("neomutt_iso2022jp",
             lambda: p.mutt("neomutt", "iso-2022-jp", "山田 太郎", CARRIER, SHORT_SUBJECT),
             SHORT_SUBJECT, CARRIER),
        Case("mutt_utf8",
             lambda: p.mutt("mutt", "utf-8", "山田 太郎", "taro.yamada@ezweb.ne.jp", reply_jp),
             reply_jp, "taro.yamada@ezweb.ne.jp"),
        Case("neomutt_shift_jis",
             lambda: p.mutt("neomutt", "shift_jis", "ソフト 太郎", "taro.@softbank.ne.jp",
                            LONG_SUBJECT),
             LONG_SUBJECT, "taro.@softbank.ne.jp"),
        Case("mutt_euc_jp",
             lambda: p.mutt("mutt", "euc-jp", "山田 太郎", "taro@docomo.ne.jp", SHORT_SUBJECT),
             SHORT_SUBJECT, "taro@docomo.ne.jp"),
        Case("snail_jis_labelled_us_ascii",
             lambda: p.snail("山田 太郎 <taro@docomo.ne.jp>", "iso-2022-jp", SHORT_SUBJECT),
             SHORT_SUBJECT, "taro@docomo.ne.jp",
             python_differs="s-nail labels the JIS text us-ascii; Python keeps the escapes"),
        Case("snail_utf8_quoted_local_part",
             lambda: p.snail('"山田, 太郎 <自宅>" <"taro..yamada."@docomo.ne.jp>', "utf-8",
                             LONG_SUBJECT),
             LONG_SUBJECT, CARRIER),
        Case("snail_shift_jis",
             lambda: p.snail("山田 太郎 <taro.@softbank.ne.jp>", "shift_jis",
                             "【返信】print_job_resume"),
             "【返信】print_job_resume", "taro.@softbank.ne.jp"),
        Case("mailutils_raw_utf8",
             lambda: p.mailutils("山田 太郎 <taro.yamada@docomo.ne.jp>", SHORT_SUBJECT),
             SHORT_SUBJECT, "taro.yamada@docomo.ne.jp"),
        Case("mutt_without_keyword",
             lambda: p.mutt("mutt", "iso-2022-jp", "山田 太郎", CARRIER, "Re: 印刷の件"),
             "Re: 印刷の件", CARRIER),
        Case("neomutt_keyword_in_capitals",
             lambda: p.mutt("neomutt", "utf-8", "山田 太郎", CARRIER, "Re: PRINT_JOB_RESUME"),
             "Re: PRINT_JOB_RESUME", CARRIER),
        Case("mutt_other_sender",
             lambda: p.mutt("mutt", "iso-2022-jp", "次郎", "jiro@docomo.ne.jp", SHORT_SUBJECT),
             SHORT_SUBJECT, "jiro@docomo.ne.jp", mobile=CARRIER),
        # Python's email package, its policies and charsets.
        Case("python_compat32_iso2022jp",
             lambda: py_compat32("iso-2022-jp", "山田, 太郎", CARRIER, LONG_SUBJECT),
             LONG_SUBJECT, CARRIER),
        Case("python_compat32_iso2022jp_short_lines",
             lambda: py_compat32("iso-2022-jp", "山田 太郎", CARRIER, LONG_SUBJECT, 30),
             LONG_SUBJECT, CARRIER),
        Case("python_compat32_utf8",
             lambda: py_compat32("utf-8", "山田 <太郎>", "taro@docomo.ne.jp", LONG_SUBJECT, 40),
             LONG_SUBJECT, "taro@docomo.ne.jp"),
        Case("python_compat32_shift_jis",
             lambda: py_compat32("shift_jis", "山田 太郎", "taro.@softbank.ne.jp", LONG_SUBJECT),
             LONG_SUBJECT, "taro.@softbank.ne.jp"),
        Case("python_compat32_euc_jp",
             lambda: py_compat32("euc-jp", "山田 太郎", "taro@ezweb.ne.jp", LONG_SUBJECT),
             LONG_SUBJECT, "taro@ezweb.ne.jp"),
        Case("python_default_utf8",
             lambda: py_modern(email.policy.default, "山田, 太郎", "taro..yamada.", "docomo.ne.jp",
                               LONG_SUBJECT),
             LONG_SUBJECT, CARRIER),
        Case("python_smtp_utf8",
             lambda: py_modern(email.policy.SMTP, "山田 <自宅>", "taro", "docomo.ne.jp",
                               reply_jp),
             reply_jp, "taro@docomo.ne.jp"),
        Case("python_default_short_lines",
             lambda: py_modern(email.policy.default.clone(max_line_length=40), "山田 太郎",
                               ".taro", "ezweb.ne.jp", LONG_SUBJECT),
             # Python folds after the blank and starts the next line with one more: the
             # header as written holds two.
             LONG_SUBJECT.replace("resume ", "resume  ", 1), ".taro@ezweb.ne.jp"),
        # Hand-made carrier forms.
        Case("docomo_padded_words",
             raw(b"=?UTF-8?B?WWFtYWRhLCBUYXJv?= <taro..yamada.@docomo.ne.jp>",
                 b"=?UTF-8?B?UmU6IHByaW50X2o=?= =?UTF-8?B?b2JfcmVzdW1l?="),
             "Re: print_job_resume", CARRIER),
        Case("docomo_jis_shift_across_words",
             raw(b_word("ISO-2022-JP", jis("山田 <自宅>")) + b" <" + CARRIER.encode() + b">",
                 split_bytes_words("ISO-2022-JP", long_jis, 31)),
             LONG_SUBJECT, CARRIER,
             python_differs="the JIS shift state runs from one encoded word into the next"),
        Case("utf8_character_split_across_words",
             raw(b"taro@docomo.ne.jp", split_bytes_words("UTF-8", utf8_reply, 4)),
             reply_jp, "taro@docomo.ne.jp"),
        Case("au_raw_jis",
             raw(jis("山田＜自宅＞，") + b" <.taro@ezweb.ne.jp>", jis(reply_jp)),
             reply_jp, ".taro@ezweb.ne.jp",
             python_differs="raw ISO-2022-JP header text"),
        Case("softbank_raw_shift_jis",
             raw("山田 太郎".encode("cp932") + b" <taro.@softbank.ne.jp>",
                 reply_jp.encode("cp932")),
             reply_jp, "taro.@softbank.ne.jp", python_differs="raw 8-bit Shift_JIS header"),
        Case("raw_euc_jp",
             raw("山田 太郎".encode("euc-jp") + b" <taro@docomo.ne.jp>",
                 reply_jp.encode("euc-jp")),
             reply_jp, "taro@docomo.ne.jp", python_differs="raw 8-bit EUC-JP header"),
        Case("jis_nec_extension",
             raw(b"taro@docomo.ne.jp", b_word("ISO-2022-JP", b"\x1b$B-!\x1b(B Re: print_job_resume")),
             "① Re: print_job_resume", "taro@docomo.ne.jp",
             python_differs="NEC row 13 (circled digits) is not in Python's iso-2022-jp"),
        Case("encoded_name_with_angle_brackets",
             raw(b"=?UTF-8?Q?Yamada,_Taro_<home>?= <taro..yamada.@docomo.ne.jp>",
                 b"=?ISO-2022-JP?B?" + base64.b64encode(jis(reply_jp)) + b"?="),
             reply_jp, CARRIER),
        Case("fullwidth_keyword",
             raw(b"taro@docomo.ne.jp", b_word("UTF-8", "Re: ｐｒｉｎｔ＿ｊｏｂ＿ｒｅｓｕｍｅ".encode())),
             "Re: ｐｒｉｎｔ＿ｊｏｂ＿ｒｅｓｕｍｅ", "taro@docomo.ne.jp"),
        # Senders that are not the phone, and forged ones.
        Case("forged_dmarc_fail",
             raw(b"taro@docomo.ne.jp", b"Re: print_job_resume",
                 b"Authentication-Results: " + OWN_SERVER.encode() +
                 b"; spf=fail smtp.mailfrom=docomo.ne.jp;\n\tdkim=none;"
                 b" dmarc=fail (p=reject) header.from=docomo.ne.jp\n"),
             "Re: print_job_resume", "taro@docomo.ne.jp", forged=True),
        Case("forged_spf_fail_without_dkim",
             raw(b"taro@docomo.ne.jp", b"Re: print_job_resume",
                 b"Authentication-Results: " + OWN_SERVER.encode() +
                 b"; spf=fail smtp.mailfrom=evil.example\n"),
             "Re: print_job_resume", "taro@docomo.ne.jp", forged=True),
        Case("spf_fail_with_dkim_pass",
             raw(b"taro@docomo.ne.jp", b"Re: print_job_resume",
                 b"Authentication-Results: " + OWN_SERVER.encode() +
                 b"; spf=fail smtp.mailfrom=fwd.example; dkim=pass header.d=docomo.ne.jp\n"),
             "Re: print_job_resume", "taro@docomo.ne.jp"),
        Case("foreign_authentication_results_ignored",
             raw(b"taro@docomo.ne.jp", b"Re: print_job_resume",
                 b"Authentication-Results: mx.evil.example; dmarc=fail\n"),
             "Re: print_job_resume", "taro@docomo.ne.jp"),
        Case("second_domain",
             raw(b"<taro@docomo.ne.jp@evil.example>", b"Re: print_job_resume"),
             "Re: print_job_resume", "", mobile="taro@docomo.ne.jp"),
        Case("two_mailboxes",
             raw(b"taro@docomo.ne.jp, evil@example.com", b"Re: print_job_resume"),
             "Re: print_job_resume", "", mobile="taro@docomo.ne.jp"),
        Case("kelvin_sign_look_alike",
             raw("\u212aen@docomo.ne.jp".encode(), b"Re: print_job_resume"),
             "Re: print_job_resume", "", mobile="ken@docomo.ne.jp",
             python_differs="an 8-bit local part is not a well-formed mailbox"),
    ]


# ---- the oracle ------------------------------------------------------------------------------

def python_reading(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    subject = msg["subject"]
    subject = "" if subject is None else str(subject)
    address = ""
    try:
        from_ = msg["from"]
        if from_ is not None and len(from_.addresses) == 1:
            a = from_.addresses[0]
            address = f"{a.username}@{a.domain}" if a.domain else a.username
    except Exception as e:  # a From Python cannot read at all
        address = f"<error {type(e).__name__}>"
    # Undecodable bytes come back as lone surrogates; keep them visible as escapes.
    def printable(text):
        return text.encode("utf-8", "backslashreplace").decode("utf-8")
    return printable(subject), printable(address)


def expected_row(case, data):
    subject, address = python_reading(data)
    row = {"file": case.name + ".eml", "subject": case.subject, "address": case.address,
           "mobile": case.mobile, "release": case.release(), "forged": case.forged,
           "python_subject": subject, "python_address": address}
    agrees = subject == case.subject and address == case.address
    if agrees:
        row["oracle"] = "python"
    elif case.python_differs:
        row["oracle"] = "meaning: " + case.python_differs
    else:
        raise SystemExit(f"{case.name}: Python reads {subject!r} {address!r}, "
                         f"the case says {case.subject!r} {case.address!r}")
    return row


def write_expected(rows):
    with open(os.path.join(HERE, "expected.json"), "w", encoding="utf-8") as f:
        json.dump({"account": ACCOUNT, "own_server": OWN_SERVER, "replies": rows}, f,
                  ensure_ascii=False, indent=1)
        f.write("\n")


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "--check":
        with open(os.path.join(HERE, "expected.json"), encoding="utf-8") as f:
            expected = json.load(f)
        bad = 0
        for row in expected["replies"]:
            with open(os.path.join(HERE, row["file"]), "rb") as f:
                subject, address = python_reading(f.read())
            ok = (subject, address) == (row["python_subject"], row["python_address"])
            if row["oracle"] == "python":
                ok = ok and (subject, address) == (row["subject"], row["address"])
            if not ok:
                bad += 1
                print(f"{row['file']}: Python now reads {subject!r} {address!r}")
        print(f"{len(expected['replies'])} replies, {bad} differ")
        return 1 if bad else 0
    programs = Programs()
    try:
        rows = []
        for case in cases(programs):
            path = os.path.join(HERE, case.name + ".eml")
            if mode == "--expected":
                with open(path, "rb") as f:
                    data = f.read()
            else:
                data = case.make()
                with open(path, "wb") as f:
                    f.write(data)
            rows.append(expected_row(case, data))
        write_expected(rows)
        print(f"{len(rows)} replies")
    finally:
        programs.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
