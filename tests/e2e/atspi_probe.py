#!/usr/bin/python3
"""What a screen reader reaches of the running program through AT-SPI, printed as one JSON object.

Run with the program's session bus in DBUS_SESSION_BUS_ADDRESS:

    atspi_probe.py --pid PID [--row NAME]... [--checked NAME]... [--button TEXT] [--said TEXT]

PID is the program's process. The probe reads the accessibility bus until what the options ask
for is there (the tree fills in as the page builds it), then prints:
  application  the program's own accessible application (found by PID) and its frames' titles
  page         where the page's tree lives on the accessibility bus, and its document
  checkBoxes   every check box of the page: its name and whether it is checked
  pushButtons  the names of the page's push buttons
  list         the list that holds the check boxes, two levels deep, to show what rows look like
  live         the page's live regions (status bars, notifications, alerts): role, politeness, text
It waits for as long as it is let run: its caller bounds the wait.

The page's tree is served by WebKit's web process under its own bus name. GTK from 4.14 on
plugs it below the web view's accessible; older GTK leaves the web view empty, so the probe
takes the page's root from the bus, where the web process registers it, and reads it with
pyatspi all the same.
"""
import argparse
import ctypes
import json
import os
import signal
import sys
import time
import xml.etree.ElementTree as ET

import pyatspi
from gi.repository import Atspi, Gio, GLib

WEB_ROOTS = '/org/a11y/webkit/accessible'

parser = argparse.ArgumentParser()
parser.add_argument('--pid', type=int, required=True)
parser.add_argument('--row', action='append', default=[])
parser.add_argument('--checked', action='append', default=[])
parser.add_argument('--button')
parser.add_argument('--said')
options = parser.parse_args()


def accessibility_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION)
    address = session.call_sync('org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus', 'GetAddress',
                                None, None, Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


BUS = accessibility_bus()


def bus_call(name, path, interface, method, args=None):
    return BUS.call_sync(name, path, interface, method, args, None, Gio.DBusCallFlags.NO_AUTO_START, -1, None).unpack()


# libatspi makes an accessible of any bus name and path, but only in C: its Python binding
# lacks that constructor, so the object is made there and handed to PyGObject.
_atspi = ctypes.CDLL('libatspi.so.0')
_atspi._atspi_ref_accessible.restype = ctypes.c_void_p
_atspi._atspi_ref_accessible.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_py = ctypes.pythonapi
_py.PyCapsule_GetName.restype = ctypes.c_char_p
_py.PyCapsule_GetName.argtypes = [ctypes.py_object]
_py.PyCapsule_GetPointer.restype = ctypes.c_void_p
_py.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def accessible_at(name, path):
    import gi._gi
    api = gi._gi._PyGObject_API
    functions = ctypes.cast(_py.PyCapsule_GetPointer(api, _py.PyCapsule_GetName(api)), ctypes.POINTER(ctypes.c_void_p))
    new_object = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p)(functions[3])  # pygobject_new
    accessible = new_object(_atspi._atspi_ref_accessible(name.encode(), path.encode()))
    if not isinstance(accessible, Atspi.Accessible):
        raise RuntimeError(f'not an accessible: {accessible!r}')
    return accessible


def program_application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == options.pid:
            return app
    return None


def page_roots():
    """(bus name, root path) of every web page tree on the bus."""
    names = bus_call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'ListNames')[0]
    roots = []
    for name in names:
        if not name.startswith(':'):
            continue
        # Our own connections answer only while we wait for nothing: asking them would hang.
        pid = bus_call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                       'GetConnectionUnixProcessID', GLib.Variant('(s)', (name,)))[0]
        if pid == os.getpid():
            continue
        try:
            xml = bus_call(name, WEB_ROOTS, 'org.freedesktop.DBus.Introspectable', 'Introspect')[0]
        except Exception:
            continue
        roots += [(name, f'{WEB_ROOTS}/{node.get("name")}') for node in ET.fromstring(xml).findall('node')]
    return roots


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return node.name


def attributes(node):
    return dict(a.split(':', 1) for a in node.getAttributes() if ':' in a)


def walk(node, visit, depth=0):
    visit(node, depth)
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, visit, depth + 1)


def outline(node, levels):
    entry = {'role': node.getRoleName(), 'name': node.name}
    if levels > 0 and node.childCount:
        entry['children'] = [outline(c, levels - 1) for c in node if c is not None]
    return entry


noted = None


def note(why):
    # Why the tree is not there yet, once per change: what a caller that gives up shows.
    global noted
    if why != noted:
        print(f'atspi_probe: {why}', file=sys.stderr, flush=True)
        noted = why
    return None


def look():
    app = program_application()
    if app is None:
        return note('no application of that process on the bus yet')
    roots = page_roots()
    if len(roots) != 1:
        return note(f'page trees on the bus: {roots}')
    name, path = roots[0]
    root = accessible_at(name, path)
    root.clear_cache()
    found = {'document': None, 'checkBoxes': [], 'pushButtons': [], 'list': None, 'live': []}

    def visit(node, depth):
        role = node.getRole()
        if role == pyatspi.ROLE_DOCUMENT_WEB and found['document'] is None:
            found['document'] = {'role': node.getRoleName(), 'name': node.name}
        elif role == pyatspi.ROLE_CHECK_BOX:
            found['checkBoxes'].append({'name': node.name, 'checked': node.getState().contains(pyatspi.STATE_CHECKED)})
            # What holds the rows: the list of the check box's list item, else the check box's parent.
            holder = node.parent
            while holder is not None and holder.getRole() not in (pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX):
                holder = holder.parent
            if found['list'] is None:
                found['list'] = holder if holder is not None else node.parent
        elif role == pyatspi.ROLE_PUSH_BUTTON:
            found['pushButtons'].append(node.name)
        elif role in (pyatspi.ROLE_STATUS_BAR, pyatspi.ROLE_NOTIFICATION, pyatspi.ROLE_ALERT):
            found['live'].append({'role': node.getRoleName(), 'live': attributes(node).get('live'), 'text': text_of(node)})

    walk(root, visit)
    frames = [app.getChildAtIndex(i) for i in range(app.childCount)]
    return {
        'application': {'name': app.name, 'pid': app.get_process_id(),
                        'frames': [f.name for f in frames if f is not None and f.getRole() == pyatspi.ROLE_FRAME]},
        'page': {'bus': name, 'pid': root.get_process_id(), 'document': found['document']},
        'checkBoxes': found['checkBoxes'],
        'pushButtons': found['pushButtons'],
        'list': outline(found['list'], 2) if found['list'] is not None else None,
        'live': found['live'],
    }


def ready(seen):
    if seen is None or seen['page']['document'] is None:
        return False
    boxes = seen['checkBoxes']
    if not all(any(row in b['name'] for b in boxes) for row in options.row):
        return False
    if not all(any(row in b['name'] and b['checked'] for b in boxes) for row in options.checked):
        return False
    if options.said is not None and not any(options.said in region['text'] for region in seen['live']):
        return False
    return options.button is None or options.button in seen['pushButtons']


last = None


def give_up(*_):
    # Stopped before the tree showed what was asked: say what it showed instead.
    print(json.dumps(last), file=sys.stderr, flush=True)
    sys.exit(1)


signal.signal(signal.SIGTERM, give_up)
while True:
    try:
        last = look()
    except Exception as error:  # the tree changes while it is read: read it again
        last = note(f'reading failed: {error}')
    if ready(last):
        break
    time.sleep(0.1)  # between two readings of the bus: the wait itself is for the objects
json.dump(last, sys.stdout)
print()
