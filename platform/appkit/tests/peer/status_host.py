#!/usr/bin/python3
"""A status-notifier host on the session bus, as a desktop's status area is: it owns the
watcher's name, says a host is registered, and once the program under test registers its item
it reads the item's icon over D-Bus for a while (the item blinks) and its menu's layout.

status_host.py SECONDS PROGRAM [ARGS...]: starts PROGRAM once the watcher is on the bus and
watches the item it registers until two icon colours and the menu were read (at most SECONDS),
then ends PROGRAM and prints one line per distinct icon colour seen ("icon #rrggbb") and one per
menu entry ("menu <label> enabled=<0|1>"); exits 1 when no item registered in time.

status_host.py --record FILE SECONDS: the host alone, for a program started by others: until it
is ended (SIGTERM) or SECONDS have passed it writes to FILE, as they happen, the item's icon
colour and its menu entries whenever one changes ("<seconds> icon #rrggbb", "<seconds> menu
<label> enabled=<0|1>", seconds since the host started; the lines of one look at the item bear
one time, and no other look's).
"""
import signal
import time
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
PROPS = "org.freedesktop.DBus.Properties"


INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg direction="out" type="s"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="out" type="v"/></method>
  <method name="GetAll"><arg direction="in" type="s"/><arg direction="out" type="a{sv}"/></method>
 </interface>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg direction="in" name="service" type="s"/></method>
  <method name="RegisterStatusNotifierHost"><arg direction="in" name="service" type="s"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
</node>
"""


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names either its bus name or its object path on the sender's connection.
        if service.startswith("/"):
            self.items.append((sender, service))
        else:
            self.items.append((service, "/StatusNotifierItem"))
        self.StatusNotifierItemRegistered(service)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([i[0] for i in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    # Written out so that the properties are in it: clients build their proxies from it.
    @dbus.service.method("org.freedesktop.DBus.Introspectable", in_signature="", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self._props()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props()


def icon_colour(pixmaps):
    """The colour of the middle pixel of the largest pixmap (ARGB32, network byte order)."""
    if not pixmaps:
        return None
    w, h, data = max(pixmaps, key=lambda p: int(p[0]) * int(p[1]))
    w, h = int(w), int(h)
    if w <= 0 or h <= 0 or len(data) < w * h * 4:
        return None
    at = ((h // 2) * w + w // 2) * 4
    a, r, g, b = (int(x) for x in data[at:at + 4])
    return "#%02x%02x%02x" % (r, g, b)


def menu_lines(bus, service, path):
    menu = bus.get_object(service, path)
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface="com.canonical.dbusmenu")
    lines = []
    for child in layout[2]:
        _, props, _ = child
        if props.get("type", "") == "separator":
            continue
        label = str(props.get("label", "")).replace("_", "")
        enabled = 0 if ("enabled" in props and not bool(props["enabled"])) else 1
        lines.append("menu %s enabled=%d" % (label, enabled))
    return lines


def record(path, seconds):
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus)
    loop = GLib.MainLoop()
    start = time.monotonic()
    last = {}
    looked = [0.0]  # the time of the last look that counted
    out = open(path, "a")

    def note(key, line, at):
        if last.get(key) != line:
            last[key] = line
            out.write("%.3f %s\n" % (at, line))
            out.flush()

    def sample():
        # The icon and the menu are read by separate calls, between which the item goes on
        # changing. A look counts only when the menu read before and after the icon is the same,
        # and either the reads took less than the item's shortest step (0.3 s: its menu is never
        # enabled again sooner after it was disabled) or the icon read once more is the same too:
        # the icon and the menu were then shown together. A look's lines bear the time of its icon.
        if watcher.items:
            service, path = watcher.items[-1]
            try:
                item = bus.get_object(service, path)
                menu = lambda: menu_lines(bus, service, item.Get(ITEM, "Menu", dbus_interface=PROPS))
                icon = lambda: icon_colour(item.Get(ITEM, "IconPixmap", dbus_interface=PROPS))
                for _ in range(5):
                    began = time.monotonic()
                    before = menu()
                    at = time.monotonic() - start
                    colour = icon()
                    after = menu()
                    quick = time.monotonic() - began < 0.25
                    if after != before or not (quick or icon() == colour):
                        continue
                    at = max(at, looked[0] + 0.002)
                    looked[0] = at
                    if colour:
                        note("icon", "icon " + colour, at)
                    for line in after:
                        note(line.rsplit(" ", 1)[0], line, at)
                    break
            except dbus.DBusException:
                pass  # the item is being made or has gone
        if time.monotonic() - start >= seconds:
            loop.quit()
            return False
        return True

    GLib.timeout_add(50, sample)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    loop.run()
    out.close()
    del name
    return 0


def main():
    if sys.argv[1] == "--record":
        return record(sys.argv[2], float(sys.argv[3]))
    seconds = float(sys.argv[1])
    program = sys.argv[2:]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus)
    loop = GLib.MainLoop()
    child = subprocess.Popen(program)
    colours = []
    state = {"menu": [], "ticks": 0, "failed": 1}

    def sample():
        state["ticks"] += 1
        if watcher.items:
            service, path = watcher.items[-1]
            try:
                item = bus.get_object(service, path)
                colour = icon_colour(item.Get(ITEM, "IconPixmap", dbus_interface=PROPS))
                if colour and colour not in colours:
                    colours.append(colour)
                if not state["menu"]:
                    state["menu"] = menu_lines(bus, service, item.Get(ITEM, "Menu", dbus_interface=PROPS))
            except dbus.DBusException as e:
                print("host: " + str(e), file=sys.stderr)
        done = len(colours) >= 2 and state["menu"]
        if done or state["ticks"] * 0.05 >= seconds or child.poll() is not None:
            loop.quit()
            return False
        return True

    GLib.timeout_add(50, sample)
    loop.run()
    if child.poll() is None:
        child.terminate()
        child.wait(10)
    for c in colours:
        print("icon " + c)
    for line in state["menu"]:
        print(line)
    sys.stdout.flush()
    del name
    return 0 if watcher.items else 1


if __name__ == "__main__":
    sys.exit(main())
