"""A private cupsd on its own domain socket, with file-device queues whose output can be read."""

import os
import subprocess

import harness_util as hu

_PASSTHRU = """#!/bin/sh
# CUPS filter: hands the job's text to the device unchanged.
if [ -n "$6" ]; then exec cat "$6"; else exec cat; fi
"""

_PPD = """*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "VANTREL.PPD"
*Manufacturer: "Vantrel"
*Product: "(Vantrel Test Printer)"
*ModelName: "Vantrel Test Printer"
*ShortNickName: "Vantrel Test Printer"
*NickName: "Vantrel Test Printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*cupsVersion: 2.4
*cupsFilter2: "text/plain text/plain 0 {passthru}"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
"""

# The operations a real system keeps for @SYSTEM, and the ones any user may do.
_ADMIN_OPS = ("CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class "
              "CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices")
_QUEUE_OPS = ("Pause-Printer Resume-Printer Enable-Printer Disable-Printer "
              "Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs "
              "Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer "
              "Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs "
              "CUPS-Reject-Jobs")
_JOB_OPS = ("Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs "
            "Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription "
            "Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job "
            "Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document")


def _policy(name, queue_ops_rule):
    return f"""<Policy {name}>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    Order deny,allow
  </Limit>
  <Limit {_JOB_OPS}>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit {_ADMIN_OPS}>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit {_QUEUE_OPS}>
{queue_ops_rule}
  </Limit>
  <Limit Cancel-Job CUPS-Authenticate-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
"""


# As on a Debian system: pausing or resuming a queue needs a member of SystemGroup.
_SYSTEM_ONLY = """    AuthType Default
    Require user @SYSTEM
    Order deny,allow"""
# Nobody may pause or resume, root included. Allow/Deny lines cannot do it: cupsd always lets
# localhost through them. A required user that does not exist can: root authenticates by its
# peer credentials, is not that user, and cupsd answers 403, which libcups reports as
# client-error-forbidden, as a user outside SystemGroup gets on a real system.
_NOBODY = """    AuthType Default
    Require user vantrel-no-such-user
    Order deny,allow"""


class CupsServer:
    def __init__(self, root_dir):
        self.root = os.path.abspath(root_dir)
        self.dir = os.path.join(self.root, "cups")
        self.socket = os.path.join(self.dir, "cups.sock")
        self.out_dir = os.path.join(self.dir, "out")
        self.log = os.path.join(self.dir, "log", "error_log")
        self.port = None
        self.proc = None
        self.printers = {}  # name -> output file
        self.default = None

    def start(self):
        os.makedirs(self.root, exist_ok=True)
        os.chmod(self.root, 0o755)  # cupsd's lp user must reach the spool below it
        for sub in ("", "spool", "spool/tmp", "cache", "state", "log", "ssl", "filter", "ppd-src",
                    "out"):
            path = os.path.join(self.dir, sub)
            os.makedirs(path, mode=0o755, exist_ok=True)
            os.chmod(path, 0o755)
        # cupsd only runs a filter that is root's and sits in a folder nobody else can write.
        self.passthru = os.path.join(self.dir, "filter", "passthru")
        with open(self.passthru, "w") as f:
            f.write(_PASSTHRU)
        os.chmod(self.passthru, 0o755)
        self.ppd = os.path.join(self.dir, "ppd-src", "vantrel-text.ppd")
        with open(self.ppd, "w") as f:
            f.write(_PPD.format(passthru=self.passthru))
        self.port = hu.free_port()
        self._write_config()
        env = hu.child_env()
        self.proc = hu.spawn(
            ["/usr/sbin/cupsd", "-f", "-c", self.conf, "-s", self.files_conf],
            env=env, log_path=os.path.join(self.dir, "log", "cupsd.out"),
        )
        hu.wait_until(lambda: hu.unix_socket_open(self.socket), 15, "cupsd", self.proc, self.log)

    def _write_config(self):
        d = self.dir
        self.files_conf = os.path.join(d, "cups-files.conf")
        with open(self.files_conf, "w") as f:
            f.write(f"""# Private cupsd for the tests.
ServerRoot {d}
RequestRoot {d}/spool
TempDir {d}/spool/tmp
CacheDir {d}/cache
StateDir {d}/state
ServerKeychain {d}/ssl
ErrorLog {d}/log/error_log
AccessLog {d}/log/access_log
PageLog {d}/log/page_log
Printcap {d}/printcap
FileDevice Yes
User lp
Group lp
SystemGroup root lpadmin
PeerCred on
""")
        self.conf = os.path.join(d, "cupsd.conf")
        with open(self.conf, "w") as f:
            f.write(f"""# Private cupsd for the tests: its own socket, no network.
LogLevel info
Listen {self.socket}
# Over TCP there are no peer credentials: a client must authenticate as on a remote server.
Listen 127.0.0.1:{self.port}
Browsing No
WebInterface No
DefaultAuthType Basic
# Without Location blocks PeerCred is refused even for root.
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Location /admin>
  Order allow,deny
  Allow localhost
</Location>
""")
            f.write(_policy("default", _SYSTEM_ONLY))
            f.write(_policy("forbid", _NOBODY))

    def stop(self):
        hu.stop_process(self.proc)
        self.proc = None

    def _lpadmin(self, *args):
        r = subprocess.run(["lpadmin", "-h", self.socket, *args], env=hu.child_env(),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError(f"lpadmin {' '.join(args)}: {(r.stderr or r.stdout).strip()}")

    def add_printer(self, name, default=False, forbid=False):
        """Adds an enabled queue printing into out/NAME.out; returns that path."""
        output = os.path.join(self.out_dir, name + ".out")
        args = ["-p", name, "-E", "-v", "file://" + output, "-P", self.ppd]
        if forbid:
            args += ["-o", "printer-op-policy=forbid"]
        self._lpadmin(*args)
        self.printers[name] = output
        if default:
            self.set_default(name)
        return output

    def set_default(self, name):
        self._lpadmin("-d", name)
        self.default = name

    def remove_printer(self, name):
        self._lpadmin("-x", name)
        self.printers.pop(name, None)
        if self.default == name:
            self.default = None

    def env(self):
        return {
            "cups_socket": self.socket,
            "cups_tcp": f"127.0.0.1:{self.port}",
            "printer": self.default or "",
            "printer_output": self.printers.get(self.default, "") if self.default else "",
            "printer_output_dir": self.out_dir,
            "printers": dict(self.printers),
            "cups_log": self.log,
        }

