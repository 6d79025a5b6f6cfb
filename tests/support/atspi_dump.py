#!/usr/bin/python3
"""Reads one program's accessible tree over AT-SPI, as a screen reader does, and prints
it as JSON on standard output.

    atspi_dump.py --pid PID [--bound-ms MS] [--max-children N]

Waits, for at most MS milliseconds, until the program with process id PID is on the
accessibility bus with a window showing, then prints its application object with every
descendant: role, name, description, states, extents (screen coordinates), text (where
the object has a text interface), value, actions, relations (each target as the path of
child indexes from the application, or its role and name where it is outside the tree)
and children. A node with more than N children lists the first N and says how many
there are. Exit status 0 with the tree; 1 with the reason on standard error.
"""
import argparse
import json
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The per-interface getters are what Debian 12's bindings offer; newer ones call them
# deprecated, which is no failure of the program read.
warnings.filterwarnings("ignore", category=DeprecationWarning)


def nick(enum_value):
    return enum_value.value_nick


def states_of(acc):
    state_set = acc.get_state_set()
    return sorted(nick(s) for s in state_set.get_states())


def key_of(acc):
    """The object's identity within its application: its object path where the bindings
    give it, else the wrapper itself (libatspi hands out one object per accessible, so the
    same target comes back as the same wrapper)."""
    path = getattr(acc, "path", None)
    return path if isinstance(path, str) and path else acc


def read_node(acc, path, limit, index, pending):
    node = {"path": path, "role": acc.get_role_name() or "", "name": acc.get_name() or "",
            "description": acc.get_description() or "", "states": states_of(acc)}
    try:
        component = acc.get_component_iface()
        if component is not None:
            box = component.get_extents(Atspi.CoordType.SCREEN)
            node["extents"] = [box.x, box.y, box.width, box.height]
    except GLib.Error:
        pass
    text = acc.get_text_iface()
    if text is not None:
        node["text"] = text.get_text(0, text.get_character_count())
    value = acc.get_value_iface()
    if value is not None:
        node["value"] = value.get_current_value()
    action = acc.get_action_iface()
    if action is not None:
        node["actions"] = [action.get_action_name(i) for i in range(action.get_n_actions())]
    relations = []
    for relation in acc.get_relation_set() or []:
        for i in range(relation.get_n_targets()):
            relations.append((nick(relation.get_relation_type()), relation.get_target(i)))
    pending.append((node, relations))
    key = key_of(acc)
    if key is not None:
        index[key] = path
    count = acc.get_child_count()
    node["child_count"] = count
    node["children"] = []
    for i in range(min(count, limit)):
        child = acc.get_child_at_index(i)
        if child is not None:
            node["children"].append(read_node(child, path + [i], limit, index, pending))
    return node


def resolve_relations(index, pending):
    for node, relations in pending:
        node["relations"] = []
        for kind, target in relations:
            entry = {"type": kind}
            where = index.get(key_of(target))
            if where is not None:
                entry["target"] = where
            else:
                entry["target_role"] = target.get_role_name() or ""
                entry["target_name"] = target.get_name() or ""
            node["relations"].append(entry)


def find_application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                if window is not None and "showing" in states_of(window):
                    return app
        except GLib.Error:
            continue
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--bound-ms", type=int, default=10000)
    parser.add_argument("--max-children", type=int, default=300)
    args = parser.parse_args()
    deadline = time.monotonic() + args.bound_ms / 1000.0
    app = None
    last_error = "it never appeared"
    while app is None:
        try:
            app = find_application(args.pid)
        except GLib.Error as error:
            last_error = error.message
        if app is None:
            if time.monotonic() > deadline:
                sys.stderr.write("process %d has no window showing on the accessibility bus within %d ms: %s\n"
                                 % (args.pid, args.bound_ms, last_error))
                return 1
            time.sleep(0.02)  # the next look at the bus; the bound above ends the wait
    index, pending = {}, []
    tree = read_node(app, [], args.max_children, index, pending)
    resolve_relations(index, pending)
    json.dump(tree, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
