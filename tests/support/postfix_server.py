"""A private Postfix on loopback as the submission server: STARTTLS required on one port,
implicit TLS on another, SASL through the private Dovecot's auth socket, strict HELO checks,
and delivery into the same Maildirs Dovecot serves. One more submission port sits behind
postscreen, whose pregreet test holds the greeting back for SLOW_GREETING_SECONDS. Nothing
leaves the machine: only the test domains are accepted, and every other transport is an error.

Runs from its own config directory with the master in the foreground as our child, so it is
stopped by its PID (and dies with the harness)."""

import os
import pwd
import subprocess

import harness_util as hu

POSTFIX_SBIN = "/usr/sbin/postfix"
# Longer than the ten seconds a connect limit used to allow for the greeting.
SLOW_GREETING_SECONDS = 12
MASTER = "/usr/lib/postfix/sbin/master"

# The daemons one submission needs; chroot off, so nothing has to be copied into a jail.
_MASTER_CF = """\
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
proxywrite unix -       -       n       -       1       proxymap
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""


def available():
    return os.path.exists(POSTFIX_SBIN) and os.path.exists(MASTER)


class PostfixServer:
    """Postfix beside a running MailServers (its users, Maildirs, certificate and Dovecot)."""

    def __init__(self, mail):
        self.mail = mail
        self.dir = os.path.join(mail.dir, "postfix")
        self.conf_dir = os.path.join(self.dir, "etc")
        self.queue_dir = os.path.join(self.dir, "queue")
        self.data_dir = os.path.join(self.dir, "data")
        self.log = os.path.join(self.dir, "maillog")
        self.master_log = os.path.join(self.dir, "master.log")
        self.submission_port = self.smtps_port = self.helo_refusing_port = None
        self.slow_greeting_port = None
        self.master = None

    def start(self):
        if not available():
            raise RuntimeError("postfix is not installed (scripts/install-deps.sh test)")
        if not hu.unix_socket_open(self.mail.postfix_auth_socket):
            raise RuntimeError("Dovecot's auth socket for Postfix is not there")
        for d in (self.dir, self.conf_dir, self.data_dir, self.queue_dir):
            os.makedirs(d, mode=0o755, exist_ok=True)
        postfix_user = pwd.getpwnam("postfix")
        os.chown(self.data_dir, postfix_user.pw_uid, postfix_user.pw_gid)
        def start_on(ports):
            (self.submission_port, self.smtps_port, self.helo_refusing_port,
             self.slow_greeting_port) = ports
            self._write_config()
            self._start_master()

        hu.start_on_free_ports(self.mail.host, 4, start_on, self.stop)

    def _write_config(self):
        mail = self.mail
        maps = os.path.join(self.conf_dir, "mailboxes")
        domains = sorted({a.rpartition("@")[2] for a in mail.users})
        with open(maps, "w") as f:
            for address, box in mail.maildirs.items():
                # Relative to virtual_mailbox_base; the trailing slash means Maildir.
                f.write(f"{address} {os.path.relpath(box, mail.boxes_dir)}/\n")
        main_cf = f"""# Private Postfix for the tests.
compatibility_level = 3.6
queue_directory = {self.queue_dir}
data_directory = {self.data_dir}
command_directory = /usr/sbin
daemon_directory = /usr/lib/postfix/sbin
shlib_directory = /usr/lib/postfix
meta_directory = /etc/postfix
mail_owner = postfix
setgid_group = postdrop
myhostname = mail.example.test
mydomain = example.test
myorigin = $myhostname
inet_interfaces = {mail.host}
inet_protocols = ipv4
mydestination =
local_transport = error:no local delivery here
local_recipient_maps =
alias_maps =
alias_database =
relay_domains =
relayhost =
default_transport = error:nothing leaves this machine
relay_transport = error:nothing leaves this machine
smtp_dns_support_level = disabled
disable_dns_lookups = yes
smtpd_peername_lookup = no
maillog_file = {self.log}
maillog_file_prefixes = {self.dir}
biff = no
virtual_mailbox_domains = {", ".join(domains)}
virtual_mailbox_base = {mail.boxes_dir}
virtual_mailbox_maps = texthash:{maps}
virtual_uid_maps = static:{mail.mail_uid}
virtual_gid_maps = static:{mail.mail_gid}
virtual_minimum_uid = 1
smtpd_tls_cert_file = {mail.cert_file}
smtpd_tls_key_file = {mail.key_file}
smtpd_tls_loglevel = 1
smtpd_sasl_type = dovecot
smtpd_sasl_path = {mail.postfix_auth_socket}
smtpd_sasl_auth_enable = no
smtpd_helo_required = yes
smtpd_helo_restrictions = reject_non_fqdn_helo_hostname, reject_invalid_helo_hostname
smtpd_relay_restrictions = reject_unauth_destination
smtpd_recipient_restrictions = reject_non_fqdn_recipient
smtpd_error_sleep_time = 0
smtpd_soft_error_limit = 100
smtpd_hard_error_limit = 100
# Headers arrive as the client wrote them (no canonical rewriting that would hide its faults).
local_header_rewrite_clients =
# Phones' addresses ("taro..yamada.@docomo.ne.jp") are not RFC 5321 dot-strings.
strict_rfc821_envelopes = no
# postscreen tests every connection (loopback too, nothing remembered): it sends "220-",
# waits to see whether the client speaks first, then hands over to smtpd's "220 ".
postscreen_access_list =
postscreen_dnsbl_sites =
postscreen_greet_action = enforce
postscreen_greet_wait = {SLOW_GREETING_SECONDS}s
postscreen_greet_ttl = 1s
postscreen_cache_map = btree:$data_directory/postscreen_cache
"""
        with open(os.path.join(self.conf_dir, "main.cf"), "w") as f:
            f.write(main_cf)
        host = mail.host
        submission = (
            f"{host}:{self.submission_port} inet n - n - - smtpd\n"
            "  -o syslog_name=postfix/submission\n"
            "  -o smtpd_tls_security_level=encrypt\n"
            "  -o smtpd_sasl_auth_enable=yes\n"
            "  -o smtpd_tls_auth_only=yes\n"
            "  -o smtpd_client_restrictions=permit_sasl_authenticated,reject\n"
        )
        smtps = (
            f"{host}:{self.smtps_port} inet n - n - - smtpd\n"
            "  -o syslog_name=postfix/smtps\n"
            "  -o smtpd_tls_wrappermode=yes\n"
            "  -o smtpd_sasl_auth_enable=yes\n"
            "  -o smtpd_client_restrictions=permit_sasl_authenticated,reject\n"
        )
        # Submission again, refusing every greeting name we could send: shows how a refused
        # EHLO reaches the user (Postfix answers it only at RCPT).
        refuse_all = os.path.join(self.conf_dir, "helo-refused")
        with open(refuse_all, "w") as f:
            f.write("/./ REJECT greeting name not welcome here\n")
        helo_refusing = submission.replace(f":{self.submission_port} ", f":{self.helo_refusing_port} ")
        helo_refusing += (f"  -o smtpd_helo_restrictions=check_helo_access,regexp:{refuse_all}\n")
        # smtpd behind postscreen: the submission service as above.
        slow_greeting = (
            f"{host}:{self.slow_greeting_port} inet n - n - 1 postscreen\n"
            "smtpd pass - - n - - smtpd\n"
            + submission.split("\n", 1)[1].replace("postfix/submission", "postfix/slowgreeting")
            + "dnsblog unix - - n - 0 dnsblog\n"
            "tlsproxy unix - - n - 0 tlsproxy\n"
        )
        with open(os.path.join(self.conf_dir, "master.cf"), "w") as f:
            f.write(_MASTER_CF + submission + smtps + helo_refusing + slow_greeting)

    def _start_master(self):
        env = hu.child_env(self.mail.ca_file, self.mail.ca_dir)
        env["MAIL_CONFIG"] = self.conf_dir
        # "check" creates the queue folders with their owners and modes.
        checked = subprocess.run([POSTFIX_SBIN, "-c", self.conf_dir, "check"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        if checked.returncode != 0:
            raise RuntimeError("postfix check failed: " + checked.stdout.decode(errors="replace"))
        self.master = hu.spawn([MASTER, "-c", self.conf_dir, "-d"], env=env,
                               log_path=self.master_log)
        hu.wait_until(
            lambda: hu.port_open(self.mail.host, self.submission_port)
            and hu.port_open(self.mail.host, self.smtps_port)
            and hu.port_open(self.mail.host, self.helo_refusing_port)
            and hu.port_open(self.mail.host, self.slow_greeting_port)
            # postlogd writes the log a moment after the ports open; tests read it.
            and os.path.exists(self.log),
            20, "postfix", self.master, self.log,
        )

    def stop(self):
        if self.master is None:
            return
        running = self.master.poll() is None
        daemons = hu.child_pids(self.master.pid) if running else []
        # The master ends its daemons when it gets SIGTERM; they are signalled too.
        hu.stop_process_and_children(self.master)
        self.master = None
        # They are not our children: wait until each has gone (or is a zombie for init).
        hu.wait_until(lambda: not any(_alive(pid) for pid in daemons), 10, "postfix daemons")
        if running and self.submission_port:
            hu.wait_until(lambda: not hu.port_open(self.mail.host, self.submission_port),
                          10, "postfix stop")

    def env(self):
        return {"postfix_submission_port": self.submission_port,
                "postfix_smtps_port": self.smtps_port,
                "postfix_helo_refusing_port": self.helo_refusing_port,
                "postfix_slow_greeting_port": self.slow_greeting_port,
                "postfix_slow_greeting_seconds": SLOW_GREETING_SECONDS, "postfix_log": self.log,
                "postfix_master_pid": self.master.pid if self.master else 0}


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except (OSError, IndexError):
        return False
