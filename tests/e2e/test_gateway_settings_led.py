"""Gateway settings as a client sees them: the all-LEDs-off setting and its LED frames, the coordinator MAC and
versions read out at start, renames of endpoints, devices and the gateway, the function type and the time zone;
names and settings survive a restart."""
import os
import sys

from broker_helpers import in_netns
from conftest import mac_id, wait_until
from test_zcl import DEVICE_FILE, MAC, device_line, live_lines

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from coordsim import build_sent  # noqa: E402

DATA = "/home/qdu/qzkDat"


def led_frame(value):
    return build_sent(0, 1, 0x0000, 0, 0, 1, 0xFC00, 0x52, bytes([1, 0, value & 0xFF, value >> 8]))


def coord_request(command, endpoint):
    return build_sent(0, 0, 0x0000, endpoint, 2, 1, 0xFC00, command, b"")


def raw(root, system_path):
    """The file's bytes (the text reader would fold CR LF)."""
    try:
        with open(root.file(system_path), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def is_led(f):
    return f.cluster == 0xFC00 and f.command == 0x52


def ask(daemon, requests):
    """Publishes each (request, reply topic) in turn and returns each reply's payload text (None when missing)."""
    return in_netns(daemon, r'''
app = PahoApp("settings")
app.subscribe("#")
out = []
for req, topic in %r:
    start = len(app.messages)
    app.publish(%r + "/req", json.dumps(req).encode(), qos=1)
    if topic is None:
        out.append(None)
        continue
    got = app.wait_for(lambda t, p: t.endswith("/" + topic), 15, start)
    out.append(got[1].decode() if got else None)
emit(out)
''' % (requests, mac_id()))


def gw(command, data):
    return {"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0, "Command": command, "SendMode": 2, "Data": data}


def dev(command, data, endpoint=1, mac=MAC):
    return {"DeviceAddr": mac, "Epoint": endpoint, "Cluster_ID": 0, "Command": command, "SendMode": 2, "Data": data}


def test_coordinator_identity_is_read_out_and_kept(daemon, sim, root):
    # The start asks for MAC and versions with the byte-exact requests; the answers land in their files.
    sim.wait_for(lambda f: f.raw == coord_request(13, 0), timeout=10)
    for command in (0x30, 0x2E, 0x2F):
        sim.wait_for(lambda f: f.raw == coord_request(command, 8), timeout=10)
    wait_until(lambda: root.read(DATA + "/zb") == "1122334455667788\n", 10, "zb not written")
    wait_until(lambda: raw(root, DATA + "/GWZBCoordImageType.dat") == b"2\r\n1\r\n256\r\n", 10,
               "versions not written: %r" % raw(root, DATA + "/GWZBCoordImageType.dat"))
    mark = sim.mark()
    out = ask(daemon, [({"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0xFC00, "Command": 13, "SendMode": 2,
                         "Data": {}}, "ZbGw/GetMac_Respon")])
    assert out == ['{"Data_ID":3013,"Data":{"MacAddr":"1122334455667788"}}']
    sim.wait_for(lambda f: f.raw == coord_request(13, 0), timeout=5, since=mark)


def test_all_leds_off_survives_a_restart(start_daemon, sim, root):
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    mark = sim.mark()
    out = ask(d, [(gw(313, {"LedControl": 1}), "GWZBCoord/CloseAllLed"),
                  (gw(313, {"LedControl": 2}), "GWZBCoord/CloseAllLed")])
    assert out == ['{"Data_ID":313,"Data":{"LedControl":1}}', '{"Data_ID":313,"Data":{"LedControl":2}}']
    led = sim.wait_for(is_led, timeout=5, since=mark)
    assert led.raw == led_frame(0) and len(led.raw) == 21
    # Value 2 is stored but switches nothing; value 1 again makes the setting that a restart applies.
    assert root.read(DATA + "/CloseAllLED.dat") == "2\n"
    ask(d, [(gw(313, {"LedControl": 1}), "GWZBCoord/CloseAllLed")])
    assert root.read(DATA + "/CloseAllLED.dat") == "1\n"
    assert d.stop() == 0

    mark = sim.mark()
    d2 = start_daemon("-o", "1", "-s", "veth0")
    d2.wait_ready()
    # At start the LED gets its rest value, then the saved setting switches it off.
    rest = sim.wait_for(lambda f: is_led(f) and f.raw == led_frame(1), timeout=10, since=mark)
    sim.wait_for(lambda f: is_led(f) and f.raw == led_frame(0), timeout=10, since=sim.frames().index(rest) + 1)


def test_names_function_type_and_time_zone(start_daemon, sim, root):
    root.write(DEVICE_FILE, device_line(endpoint=1, name="Lamp") + device_line(endpoint=2, name="Lamp2"))
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    long_name = "Kitchen " + "k" * 70
    out = ask(d, [
        (dev(96, {"DeviceName": long_name}), "DeviceRenameRespon"),
        (dev(100, {"MacName": "Hall"}), "MacRename_Respon"),
        (dev(110, {"FunctionType": 3}), "Device/SetEPDeviceFunctionTypeRespon"),
        (dev(110, {"FunctionType": "x"}, endpoint=2), "Device/SetEPDeviceFunctionTypeRespon"),
        (dev(96, {"DeviceName": "x"}, endpoint=9), "Error_Respon"),
        (gw(91, {"GwName": "Home \"one\""}), "GwReName_Respon"),
        (gw(311, {"TimeZone": "Europe/Berlin"}), "SetTimeZone_Respon"),
        (gw(312, {}), "GetTimeZone_Respon"),
    ])
    cut = long_name[:63]
    assert out[0] == ('{"Device_ID":1026,"DeviceAddr":"%s","Epoint":1,"Data_ID":96,'
                      '"Data":{"Result":0,"DeviceName":"%s"}}' % (MAC, cut))
    assert out[1] == '{"DeviceAddr":"%s","Data_ID":100,"Data":{"Result":0,"MacName":"Hall"}}' % MAC
    assert out[2] == ('{"Device_ID":1026,"DeviceAddr":"%s","Epoint":1,"Data_ID":110,'
                      '"Data":{"Result":0,"FunctionType":3}}' % MAC)
    assert out[3] == '{"Device_ID":1026,"DeviceAddr":"%s","Epoint":2,"Data_ID":110,"Data":{"Result":1}}' % MAC
    assert out[4] == '{"Data_ID":404,"Data":{"Error":3}}'
    assert out[5] == '{"Data_ID":91,"Data":{"GwName":"Home \\"one\\""}}'
    assert out[6] == '{"Data_ID":311,"Data":{"Result":1,"TimeZone":"Europe/Berlin"}}'
    assert out[7] == '{"Data_ID":312,"Data":{"TimeZone":""}}'
    assert root.read(DATA + "/ZbGwName") == 'Home "one"'

    # The device file holds the new names and function type, one live line per endpoint.
    def stored():
        lines = live_lines(root)
        return len(lines) == 2 and all('"Hall"' in l for l in lines) and any('"%s"' % cut in l for l in lines)
    wait_until(stored, 10, "names not stored:\n" + root.read(DEVICE_FILE, ""))
    assert any(", 0x0003 , 0x0000 " in l and '"%s"' % cut in l for l in live_lines(root))
    assert d.stop() == 0

    # After a restart the names are read back: the device list shows them and the gateway name is kept.
    d2 = start_daemon("-o", "1", "-s", "veth0")
    d2.wait_ready()
    d2.wait_for_line('GwName:Home "one"')
    out = ask(d2, [(dev(96, {"DeviceName": "Again"}), "DeviceRenameRespon")])
    assert '"DeviceName":"Again"' in out[0]
    assert sum('"Hall"' in l for l in live_lines(root)) == 2


def test_mini_gateway_blinks_the_blue_gpio_led(start_daemon, sim, root):
    root.write("/home/qdu/LinuxVersionInfo", "23\n1\n10602\n20241224\n")  # board type 23: the mini gateway
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    # Its LED rests at 0 on the coordinator; its own status LED is the blue pin of the chip.
    sim.wait_for(lambda f: is_led(f) and f.raw == led_frame(0), timeout=10)
    wait_until(lambda: root.read("/board/gpio_16") in ("0\n", "1\n"), 20, "blue LED pin never driven")
    assert root.read("/board/gpio_14") is None and root.read("/board/gpio_15") is None
