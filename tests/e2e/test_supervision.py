"""The supervision loop's self-checks as a user sees them: reboots land in the board command log, never run."""
import pytest

from conftest import wait_until

MEMINFO = "MemTotal:       1000000 kB\nMemFree:          %d kB\nMemAvailable:   500000 kB\n"
# The check fires only in its second (03:33:33): a few seconds ahead leave room for a slow start.
DAILY_CHECK_SOON = {"MESHHUBD_CLOCK_START": "2026-12-26 03:33:27"}


@pytest.mark.parametrize("free_kb, board_type, expected", [
    (9900, "", ["/usr/sbin/reboot", "reboot -f"]),  # 99.01 % of memory used
    (500000, "7", ["/usr/sbin/reboot"]),           # no devices and a known image type
])
def test_daily_check_asks_for_a_reboot_and_the_daemon_runs_on(start_daemon, root, free_kb, board_type, expected):
    root.write("/proc/meminfo", MEMINFO % free_kb)
    if board_type:
        root.write("/home/qdu/LinuxVersionInfo", board_type + "\n")
    d = start_daemon("-o", "1", "-s", "veth0", env=DAILY_CHECK_SOON)
    d.wait_ready()
    wait_until(lambda: all(c in root.board_commands() for c in expected), 15,
               "expected %s in %s" % (expected, root.board_commands()))
    assert d.proc.poll() is None, "the reboot is only recorded: the daemon keeps running"


def test_daily_check_at_exactly_the_threshold_only_logs(start_daemon, root):
    root.write("/proc/meminfo", MEMINFO % 10000)  # exactly 99.00 %
    d = start_daemon("-o", "1", "-s", "veth0", env=DAILY_CHECK_SOON)
    d.wait_ready()
    wait_until(lambda: "ZBGwImageType==0;do not reboot" in root.read("/home/qdu/qzkDat/ZbCoordinatorDebug.log", ""),
               25, "the daily check did not run")
    assert "/usr/sbin/reboot" not in root.board_commands()
    assert "reboot -f" not in root.board_commands()
