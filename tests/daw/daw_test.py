#!/usr/bin/env python3
"""The plug-in in a real DAW: Debian's Ardour 7 on a virtual display.

For each format (VST3, VST2, LV2) the test creates a session with Ardour's own
session tool, starts Ardour's GUI on it under Xvfb with the openbox window
manager, adds a MIDI track with the plug-in as its instrument, and drives it as
a musician would, with real XTest mouse events (xdotool), while Ardour's own
Lua, run inside the GUI by an editor hook, reports what the host holds:

- the first editor, opened by a double-click on the mixer strip, shows its
  meters at rest (as `tsp panel` draws them) with no sound playing;
- a drag of the panel's level fader changes the host's parameter and marks the
  session modified; the saved session holds the new value;
- after quitting and reopening, the host shows the values it saved, and no
  control outside its own range; for LV2 (its parameters are control ports,
  whose values the editor writes to the host) every parameter shows once, with
  the value the host held when it saved;
- with the level's automation in Touch and the transport rolling, a drag on
  the panel's fader handle records automation (VST2 in Write, see automation());
- the editor opens and closes 50 times, by the window manager's close button
  and by the host's own toggle, and Ardour survives.

Everything Ardour writes lives in a throw-away HOME; the plug-in is found only
through VST3_PATH, LXVST_PATH and LV2_PATH (and Ardour's own path options)
pointing at copies of the built artefacts, each with the demo instrument in the
TSPWin.instruments folder beside it.

A crash of the host is never retried: it is counted, with the X error Ardour
printed (and, with --backtrace, gdb's backtraces), and the run's remaining steps
are skipped. Ardour's abort at session teardown (SIGABRT after the test asked it
to quit) is the host's own fault, seen with its own synth too: it is counted
apart and does not fail the test.
"""

import argparse
import base64
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

PLUGIN_NAME = "QVZ7"
TRACK = "Synth"
ARDOUR_TYPES = {"vst3": "VST3", "vst2": "LXVST", "lv2": "LV2"}
FORMAT_NAMES = {"vst3": "VST3", "vst2": "VST2", "lv2": "LV2"}

# The level fader of the demo's panel (resources/demo/layout.xml), in panel
# pixels, and the panel's size.
PANEL_SIZE = (720, 320)
FADER = (633, 52, 31, 150)
LEVEL_PARAMETER = "Gain"
# Its keyboard.
KEYBOARD = (10, 248, 700, 66)
# Its meters: the needle, the two LED columns and the lamp.
METERS = {"needle meter": (436, 52, 100, 100), "left LEDs": (552, 54, 8, 96), "right LEDs": (566, 54, 8, 96),
          "lamp": (584, 56, 14, 14)}

# Where Ardour's mixer shows the first strip's first processor (the instrument),
# relative to the main window's client area, on a 1600x1000 screen.
SCREEN = (1600, 1000)
PROCESSOR_ENTRY = (340, 186)

# Lines of Ardour's output that describe an X error or a crash.
X_ERROR = re.compile(r"X Error|X Window System error|Bad(Window|Drawable|Match|Value|Atom|Access)|"
                     r"request_code|error_code|Major opcode|Segmentation|Aborted|terminate called|"
                     r"assertion|Gdk-ERROR|fatal", re.IGNORECASE)


class HarnessError(Exception):
    """The test itself could not do what it meant to (not a finding)."""


def log(message):
    print(message, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, **kwargs)


# ----------------------------------------------------------------------------
# The display


class Display:
    """Xvfb with openbox; closes both on exit."""

    def __init__(self, work):
        self.processes = []
        read_end, write_end = os.pipe()
        # Not :0, the display the framework's programs and tests open when DISPLAY
        # is empty: the first free one from :90.
        free = next(n for n in range(90, 190) if not os.path.exists("/tmp/.X11-unix/X%d" % n)
                      and not os.path.exists("/tmp/.X%d-lock" % n))
        xvfb = subprocess.Popen(["Xvfb", ":%d" % free, "-displayfd", str(write_end), "-screen", "0",
                                 "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(work, "xvfb.log"), "w"))
        self.processes.append(xvfb)
        os.close(write_end)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise HarnessError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.name
        wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(work, "openbox.log"), "w"))
        self.processes.append(wm)
        deadline = time.time() + 20
        while time.time() < deadline:
            if subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, universal_newlines=True).stdout.find("window id") >= 0:
                break
            time.sleep(0.2)
        else:
            raise HarnessError("openbox did not start")

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def xdo(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, universal_newlines=True).stdout


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Geometry:
    def __init__(self, x, y, width, height):
        self.x, self.y, self.width, self.height = x, y, width, height

    def __repr__(self):
        return "%dx%d+%d+%d" % (self.width, self.height, self.x, self.y)


def window_geometry(window):
    """The absolute position and size of a window's client area, or None once it is gone."""
    out = subprocess.run(["xwininfo", "-id", str(window)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         universal_newlines=True).stdout
    values = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height|Map State):\s*(\S+)",
                             out, re.MULTILINE))
    if len(values) < 5:
        return None, None
    return (Geometry(int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                     int(values["Width"]), int(values["Height"])), values["Map State"])


def frame_top(window):
    out = subprocess.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, universal_newlines=True).stdout
    m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
    return int(m.group(3)) if m else 0


def find_child(window, size):
    """The descendant window that shows the panel, as (id, absolute x, absolute y):
    one of exactly `size`, or else one as wide and a little taller (a host that
    gives the editor's window more room than the panel takes; the panel is drawn
    at its top left)."""
    out = subprocess.run(["xwininfo", "-tree", "-id", str(window)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, universal_newlines=True).stdout
    taller = None
    for m in re.finditer(r"^\s*(0x[0-9a-f]+) .*?\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$", out,
                         re.MULTILINE):
        width, height = int(m.group(2)), int(m.group(3))
        found = int(m.group(1), 16), int(m.group(4)), int(m.group(5))
        if (width, height) == size:
            return found
        if taller is None and width == size[0] and size[1] < height <= size[1] + 80:
            taller = found
            if (width, height) not in OTHER_PANEL_SIZES:
                OTHER_PANEL_SIZES.add((width, height))
                log("  (a panel's window inside the editor measured %dx%d)" % (width, height))
    return taller


OTHER_PANEL_SIZES = set()


# ----------------------------------------------------------------------------
# Ardour's configuration


def ardour_config(plugins):
    """The throw-away user configuration: the dummy backend started without asking,
    no plug-in scan at start, the plug-in folders."""
    return """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="discover-plugins-on-start" value="0"/>
    <Option name="conceal-vst2-if-vst3-exists" value="0"/>
    <Option name="periodic-safety-backups" value="0"/>
    <Option name="use-plugin-own-gui" value="1"/>
    <Option name="ask-setup-instrument" value="0"/>
    <Option name="ask-replace-instrument" value="0"/>
    <Option name="plugin-path-vst3" value="{vst3}"/>
    <Option name="plugin-path-lxvst" value="{vst2}"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
""".format(vst3=plugins["vst3"], vst2=plugins["vst2"])


def lua_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def remote_hook(control):
    """Ardour's saved UI scripts with one editor hook: ten times a second it runs
    the Lua chunk the test left in <control>/cmd and writes what it returned to
    <control>/reply. It runs in the GUI thread, with the GUI's own Lua bindings."""
    body = """return function (signal, ...)
  if signal ~= LuaSignal.LuaTimerDS then return end
  local cmd = %(cmd)s
  local f = io.open(cmd, "r")
  if not f then return end
  local text = f:read("a")
  f:close()
  os.remove(cmd)
  local id, code = text:match("^(%%d+)\\n(.*)$")
  if not id then return end
  local ok, result = pcall(function () return load(code)() end)
  local out = io.open(%(tmp)s, "w")
  out:write(id .. "\\n" .. (ok and "ok" or "error") .. "\\n" .. tostring(result))
  out:close()
  os.rename(%(tmp)s, %(reply)s)
end
""" % {"cmd": lua_string(control + "/cmd"), "tmp": lua_string(control + "/reply.tmp"),
       "reply": lua_string(control + "/reply")}
    state = 's = {} s["n"] = "test remote" s["s"] = %s s["f"] = %s s["a"] = {} ' % (
        lua_string('ardour { ["type"] = "EditorHook", name = "test remote" }'), lua_string(body))
    # Ardour 7.3 has 49 hook signals; the hook connects to all and answers only the timer.
    return """<?xml version="1.0" encoding="UTF-8"?>
<UIScripts>
  <ActionHooks>
    <LuaCallback lua="Lua 5.3" id="424242" name="test remote" signals="%s">%s</LuaCallback>
  </ActionHooks>
</UIScripts>
""" % ("1" * 49, base64.b64encode(state.encode()).decode())


# Lua, run inside Ardour: the instrument and its parameters as the host holds them.
LUA_INSERT = """
local route = Session:route_by_name(%s)
if route:isnil() then error("no track") end
local proc = route:nth_plugin(0)
if proc:isnil() then error("no plug-in on the track") end
local insert = proc:to_insert()
local plugin = insert:plugin(0)
""" % lua_string(TRACK)

LUA_PARAMETERS = LUA_INSERT + """
-- Every control the host holds for the plug-in's parameters: ports and, for LV2's
-- patch parameters, properties. What the host's editors and automation show.
local lines = {}
local automatable = insert:to_automatable()
for p in automatable:all_automatable_params():iter() do
  local kind = p:type()
  if kind == (ARDOUR.AutomationType.PluginAutomation or 7) or kind == 8 then
    local control = automatable:automation_control(p, false)
    if not control:isnil() then
      local d = control:desc()
      local label = d.label ~= "" and d.label or control:name()
      lines[#lines + 1] = string.format("%d:%d\\t%s\\t%.9g\\t%.9g\\t%.9g\\t%.9g", kind, p:id(), label,
                                        control:get_value(), d.lower, d.upper, d.normal)
    end
  end
end
return table.concat(lines, "\\n")
"""


# ----------------------------------------------------------------------------
# Ardour


# Under gdb (--backtrace) the batch script prints the backtrace of every thread at
# Ardour's exit or fatal signal and ends with Ardour's exit status, or with this
# plus the signal's number.
GDB_SIGNAL_BASE = 200
GDB_SCRIPT = """set pagination off
set confirm off
set print thread-events off
set print inferior-events off
handle SIGPIPE SIGUSR1 SIGUSR2 SIGPWR SIGXCPU SIG32 SIG33 SIG34 SIG35 SIG36 SIG37 SIG38 SIG39 SIG40 nostop noprint pass
catch syscall exit_group
commands
silent
printf "DAWTEST-EXIT\\n"
thread apply all bt 25
continue
end
run
if $_isvoid($_exitcode)
  printf "DAWTEST-SIGNAL\\n"
  thread apply all bt 25
  python import gdb; gdb.execute("quit %d" % (200 + int(gdb.parse_and_eval("$_siginfo.si_signo"))))
end
quit $_exitcode
"""


class ArdourHung(Exception):
    pass


class ArdourExited(Exception):
    def __init__(self, code, phase):
        super().__init__("Ardour exited with %s while %s" % (describe_exit(code), phase))
        self.code = code
        self.phase = phase


def describe_exit(code):
    if code is None:
        return "nothing"
    if code < 0:
        try:
            return "signal %d (%s)" % (-code, signal.Signals(-code).name)
        except ValueError:
            return "signal %d" % -code
    return "exit status %d" % code


class Ardour:
    """One run of Ardour's GUI on a session."""

    def __init__(self, env, session_file, log_path, control, gdb_script=None):
        self.env = env
        self.log_path = log_path
        self.control = control
        self.quitting = False
        for name in ("cmd", "reply", "reply.tmp"):
            if os.path.exists(os.path.join(control, name)):
                os.remove(os.path.join(control, name))
        self.log_file = open(log_path, "w")
        # Debian's wrapper script execs the real binary (under $DEBUGGER if set): the
        # process and its exit status are Ardour's own, or gdb's that passes them on.
        if gdb_script:
            env = dict(env, DEBUGGER="gdb -q -batch -x %s --args" % gdb_script)
        self.under_gdb = bool(gdb_script)
        self.process = subprocess.Popen(["ardour", "-n", "-a", session_file],
                                        env=env, stdout=self.log_file, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, start_new_session=True)
        self.serial = 0

    def returncode(self):
        """Ardour's exit status; negative for a signal, also under gdb."""
        code = self.process.returncode
        if self.under_gdb and code is not None and code >= GDB_SIGNAL_BASE:
            return -(code - GDB_SIGNAL_BASE)
        return code

    def backtraces(self):
        """What gdb printed when Ardour exited or died (with --backtrace)."""
        if not self.under_gdb:
            return ""
        self.log_file.flush()
        with open(self.log_path, errors="replace") as f:
            text = f.read()
        parts = re.split(r"^DAWTEST-(?:EXIT|SIGNAL)$", text, flags=re.MULTILINE)
        return "\n".join(p.strip() for p in parts[1:])

    def alive(self):
        return self.process.poll() is None

    def check(self, phase):
        if not self.alive():
            raise ArdourExited(self.returncode(), phase)

    def ask(self, code, timeout=20, phase="answering Lua"):
        """Runs Lua in Ardour's GUI thread and returns what it returned."""
        self.serial += 1
        reply = os.path.join(self.control, "reply")
        if os.path.exists(reply):
            os.remove(reply)
        tmp = os.path.join(self.control, "cmd.tmp")
        with open(tmp, "w") as f:
            f.write("%d\n%s" % (self.serial, code))
        os.rename(tmp, os.path.join(self.control, "cmd"))
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.check(phase)
            if os.path.exists(reply):
                with open(reply) as f:
                    serial, status, result = (f.read().split("\n", 2) + ["", ""])[:3]
                if int(serial) == self.serial:
                    if status != "ok":
                        raise HarnessError("Lua in Ardour failed: %s" % result)
                    return result
            time.sleep(0.05)
        raise HarnessError("Ardour did not answer within %d s (%s)" % (timeout, phase))

    def wait_ready(self, timeout=120):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.check("starting")
            try:
                if self.ask("return Session and Session:name() or ''", timeout=2, phase="starting") != "":
                    return
            except HarnessError:
                pass
        raise HarnessError("Ardour did not load the session within %d s" % timeout)

    def main_window(self):
        deadline = time.time() + 10
        while time.time() < deadline:
            for w in xdo("search", "--name", " - Ardour$").split():
                geometry, state = window_geometry(w)
                if geometry and geometry.width > 600 and state == "IsViewable":
                    return int(w), geometry
            self.check("looking for the main window")
            time.sleep(0.2)
        raise HarnessError("Ardour's main window is not shown")

    def modified(self):
        """Whether the main window's title marks the session modified ("*session - Ardour")."""
        window, _ = self.main_window()
        return xdo("getwindowname", window).startswith("*")

    def quit(self, timeout=60):
        """Asks Ardour to quit (the session is saved first, so it does not ask) and
        returns its exit status."""
        if self.alive():
            self.ask('Editor:access_action("Common", "Save") return ""', phase="saving before quitting")
            time.sleep(0.5)
        self.quitting = True
        if self.alive():
            # Ctrl+Q in the main window: quitting from inside the Lua hook would tear
            # the session down under the running script.
            try:
                window, _ = self.main_window()
                xdo("windowactivate", "--sync", window)
                xdo("key", "--window", window, "ctrl+q")
            except HarnessError:
                pass
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            # Hung: every thread's stack first, for what it waits on.
            stacks = self.log_path + ".hang.txt"
            with open(stacks, "w") as f:
                subprocess.run(["gdb", "-q", "-batch", "-p", str(self.process.pid), "-ex", "thread apply all bt 30"],
                               stdout=f, stderr=subprocess.STDOUT, timeout=120)
            self.kill()
            raise ArdourHung("Ardour still ran %d s after it was asked to quit (its windows gone); every thread's"
                             " stack: %s" % (timeout, stacks))
        return self.returncode()

    def kill(self):
        if self.alive():
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()

    def x_errors(self):
        self.log_file.flush()
        with open(self.log_path, errors="replace") as f:
            lines = [line.rstrip() for line in f if X_ERROR.search(line)]
        return lines


# ----------------------------------------------------------------------------
# One format


class Result:
    def __init__(self, fmt):
        self.fmt = fmt
        self.cycles = 0
        self.cycles_wanted = 0
        self.crashes = []          # (phase, exit, X error lines, log)
        self.teardown_aborts = []  # (exit, log)
        self.failures = []         # what the host did not see or keep
        self.notes = []
        self.harness_errors = []
        self.seconds = 0.0
        self.round = 1
        self.repeated_clicks = 0

    def passed(self):
        # The host's own abort at session teardown (SIGABRT, seen with its own synth
        # too) is counted apart; any other abnormal exit at quit fails.
        other_exits = [e for e, _ in self.teardown_aborts if "SIGABRT" not in e]
        return not self.crashes and not self.failures and not self.harness_errors and not other_exits


class FormatTest:
    def __init__(self, args, fmt, work, env, plugin_dir, rest_picture=None):
        self.args = args
        self.rest_picture = rest_picture
        self.fmt = fmt
        self.work = os.path.join(work, fmt)
        os.makedirs(self.work, exist_ok=True)
        self.env = env
        self.plugin_dir = plugin_dir
        self.session_dir = os.path.join(self.work, "session")
        self.session_file = os.path.join(self.session_dir, "session.ardour")
        self.control = os.path.join(self.work, "control")
        os.makedirs(self.control, exist_ok=True)
        self.result = Result(fmt)
        self.result.cycles_wanted = args.cycles
        self.last_double_click = 0.0
        self.runs = 0

    # --- the session ---------------------------------------------------------

    def create_session(self):
        """An empty session from Ardour's session tool."""
        script = os.path.join(self.work, "create.lua")
        with open(script, "w") as f:
            f.write("""
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session(%s, "session", 48000)
if not s then print("DAWTEST no session") return end
Session:save_state("", false, false, false, false, false)
print("DAWTEST created")
close_session()
""" % lua_string(self.session_dir))
        out = subprocess.run(["ardour7-lua", script], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True, timeout=300).stdout
        with open(os.path.join(self.work, "create.log"), "w") as f:
            f.write(out)
        if "DAWTEST created" not in out or not os.path.exists(self.session_file):
            raise HarnessError("Ardour's session tool could not create a session; see %s" %
                               os.path.join(self.work, "create.log"))

    def add_instrument(self, ardour):
        """The MIDI track with the plug-in as its instrument, added in the GUI (its
        plug-in list holds the VST2 and VST3 plug-ins the scanners found; the session
        tool's does not), and the session saved."""
        name = ardour.ask("""
local found = nil
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.type == ARDOUR.PluginType.%(type)s and p.name == %(name)s then found = p end
end
if not found then error("the host lists no %(type)s plug-in named " .. %(name)s) end
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, found, nil, nil, 1, %(track)s,
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local name = ""
for t in tracks:iter() do
  local p = t:nth_plugin(0)
  if not p:isnil() then name = p:display_name() end
end
Session:save_state("", false, false, false, false, false)
return name
""" % {"type": ARDOUR_TYPES[self.fmt], "name": lua_string(PLUGIN_NAME), "track": lua_string(TRACK)},
                           timeout=120, phase="adding the instrument track")
        if not name:
            raise HarnessError("the new track has no instrument")
        self.result.notes.append("instrument on the track: %s" % name)

    def start(self, label):
        self.runs += 1
        log_path = os.path.join(self.work, "ardour-%d-%s.log" % (self.runs, label))
        gdb_script = None
        if self.args.backtrace:
            gdb_script = os.path.join(self.work, "backtrace.gdb")
            with open(gdb_script, "w") as f:
                f.write(GDB_SCRIPT)
        ardour = Ardour(self.env, self.session_file, log_path, self.control, gdb_script)
        ardour.wait_ready()
        return ardour

    # --- the editor ----------------------------------------------------------

    def editor_window(self, visible=True):
        args = ["search", "--name", "^%s: " % TRACK]
        if visible:
            args.insert(1, "--onlyvisible")
        ids = [int(w) for w in xdo(*args).split()]
        return ids[0] if ids else None

    def wait_for(self, ardour, condition, what, timeout=15, phase=""):
        deadline = time.time() + timeout
        while time.time() < deadline:
            ardour.check(phase or what)
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        raise HarnessError("timed out waiting for %s" % what)

    def show_mixer(self, ardour):
        ardour.ask('Editor:access_action("Common", "show-mixer") return ""')
        time.sleep(0.5)
        window, geometry = ardour.main_window()
        self.entry = (geometry.x + PROCESSOR_ENTRY[0], geometry.y + PROCESSOR_ENTRY[1])

    def double_click_entry(self):
        # Apart from the last double-click by more than GTK's double-click time, so
        # that the two are never taken for a triple click.
        xdo("mousemove", self.entry[0], self.entry[1])
        time.sleep(max(0.0, self.last_double_click + 0.8 - time.time()))
        xdo("click", "--repeat", "2", "--delay", "60", "1")
        self.last_double_click = time.time()

    def open_editor(self, ardour, phase):
        self.double_click_entry()
        try:
            window = self.wait_for(ardour, lambda: self.editor_window(), "the plug-in's editor window to show",
                                   timeout=10, phase=phase)
        except HarnessError:
            # A double-click the host took for something else: once more (a crash
            # would have ended the wait with ArdourExited).
            self.result.repeated_clicks += 1
            self.double_click_entry()
            window = self.wait_for(ardour, lambda: self.editor_window(), "the plug-in's editor window to show",
                                   phase=phase)
        # Beside the mixer strip, whole on the screen: the processor entry stays free
        # for the host's own toggle and the close button within reach.
        geometry, _ = window_geometry(window)
        if geometry and (geometry.x < self.entry[0] + 100 or geometry.x + geometry.width > SCREEN[0]
                         or geometry.y + geometry.height > SCREEN[1]):
            xdo("windowmove", "--sync", window, self.entry[0] + 120, 40)
        # Let the editor come up and paint before it goes again.
        self.panel(ardour, window, phase)
        time.sleep(self.args.dwell)
        ardour.check(phase)
        return window

    def panel(self, ardour, window, phase, timeout=30):
        """The panel inside the editor window, as (id, absolute x, absolute y), once
        it is drawn. The editor embeds it a while after the host's window shows and
        paints it later still, on a busy machine (or with Ardour under gdb) seconds
        later; until then a picture of its window shows what lies beneath. Polled
        until the deadline; Ardour dying meanwhile ends the wait as a crash, never
        a retry."""
        deadline = time.time() + timeout
        while True:
            ardour.check(phase)
            child = find_child(window, PANEL_SIZE)
            # Drawn: the fader's handle shows.
            if child is not None and self.fader_handle(child[0]) is not None:
                return child
            if time.time() > deadline:
                screenshot(os.path.join(self.work, "no-panel.png"))
                with open(os.path.join(self.work, "no-panel-windows.txt"), "w") as f:
                    subprocess.run(["xwininfo", "-tree", "-id", str(window)], stdout=f, stderr=subprocess.STDOUT)
                raise HarnessError("no %dx%d panel inside the editor window within %d s (%s)" % (
                    PANEL_SIZE + (timeout, phase)))
            time.sleep(0.1)

    def close_by_button(self, ardour, window, phase):
        # A window wider than the screen (Ardour's generic editor of 93 controls)
        # has its close button off the screen: moved left first.
        geometry, _ = window_geometry(window)
        if geometry is not None and geometry.x + geometry.width > SCREEN[0]:
            xdo("windowmove", "--sync", window, max(0, SCREEN[0] - geometry.width), 40)
        self.click_close_button(window)
        self.wait_closed(ardour, window, phase)

    def click_close_button(self, window):
        geometry, state = window_geometry(window)
        if geometry is None or state != "IsViewable":
            return
        top = frame_top(window) or 20
        xdo("mousemove", geometry.x + geometry.width - 10, geometry.y - top // 2 - 1, "click", "1")

    def close_by_host(self, ardour, window, phase):
        self.double_click_entry()
        self.wait_closed(ardour, window, phase)

    def wait_closed(self, ardour, window, phase):
        def closed():
            geometry, state = window_geometry(window)
            return geometry is None or state != "IsViewable"
        try:
            self.wait_for(ardour, closed, "the editor window to close", timeout=10, phase=phase)
        except HarnessError:
            # A click the window manager or the host did not take: once more, by the
            # window manager's close button, which (unlike the host's toggle) cannot
            # reopen a window a late click already closed. A crash would have ended
            # the wait with ArdourExited.
            self.result.repeated_clicks += 1
            self.click_close_button(window)
            self.wait_for(ardour, closed, "the editor window to close", timeout=20, phase=phase)
        # The host and the plug-in handle the close's events here.
        time.sleep(self.args.dwell)
        ardour.check(phase)

    # --- the steps -----------------------------------------------------------

    def cycles(self, ardour):
        result = self.result
        result.cycles_wanted = self.args.cycles
        for n in range(1, self.args.cycles + 1):
            method = "window manager's close button" if n % 2 == 1 else "host's own toggle"
            window = self.open_editor(ardour, "cycle %d: opening the editor" % n)
            # As a musician does: a key of the panel's keyboard played, so the
            # editor has had the pointer's click and the keyboard focus when it goes.
            self.click_key(ardour, window, n)
            ardour.check("cycle %d: clicking a key" % n)
            phase = "cycle %d: closing the editor by the %s" % (n, method)
            if n % 2 == 1:
                self.close_by_button(ardour, window, phase)
            else:
                self.close_by_host(ardour, window, phase)
            result.cycles = n
            if n % 10 == 0:
                log("  %s: %d cycles" % (FORMAT_NAMES[self.fmt], n))

    def parameters(self, ardour):
        rows = {}
        for line in ardour.ask(LUA_PARAMETERS).splitlines():
            index, name, value, lower, upper, normal = line.split("\t")
            if name not in rows:
                rows[name] = (index, float(value), float(lower), float(upper), float(normal))
        return rows

    def check_meters_at_rest(self, window, label):
        """A fresh editor with no sound playing shows its meters as `tsp panel` draws
        them at rest."""
        if not self.rest_picture:
            return
        child = find_child(window, PANEL_SIZE)
        if child is None:
            return
        shot = os.path.join(self.work, "editor-%s.png" % label)
        subprocess.run(["import", "-window", str(child[0]), shot], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        lit = []
        for name, (x, y, w, h) in METERS.items():
            region = "[%dx%d+%d+%d]" % (w, h, x, y)
            out = subprocess.run(["compare", "-metric", "AE", "-fuzz", "20%", shot + region,
                                  self.rest_picture + region, "null:"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, universal_newlines=True)
            m = re.match(r"\s*([0-9.e+]+)", out.stderr)
            if m is None:
                self.result.notes.append("could not compare the %s with the picture at rest: %s" % (
                    name, out.stderr.strip()[:200]))
                continue
            pixels = float(m.group(1))
            if pixels > 0.02 * w * h:
                lit.append("%s (%d of %d pixels differ)" % (name, pixels, w * h))
        if lit:
            self.result.failures.append("a fresh editor (%s) shows meters not at rest with no sound playing: %s; see %s"
                                        % (label, ", ".join(lit), shot))
        else:
            self.result.notes.append("a fresh editor's meters (%s) are at rest" % label)

    def drag(self, ardour):
        """Drags the level fader with the mouse; the host must see it."""
        result = self.result
        before = self.parameters(ardour)
        if LEVEL_PARAMETER not in before:
            raise HarnessError("the host shows no parameter named %s" % LEVEL_PARAMETER)
        # Saved first, so that only the drag can mark the session modified.
        ardour.ask('Editor:access_action("Common", "Save") return ""')
        self.wait_for(ardour, lambda: not ardour.modified(), "the session to be saved")
        was_dirty = ardour.modified()
        state_before = self.plugin_state()
        window = self.open_editor(ardour, "dragging the level fader")
        self.check_meters_at_rest(window, "first")
        self.drag_fader(ardour, window)
        time.sleep(1.0)
        screenshot(os.path.join(self.work, "after-drag.png"))
        ardour.check("dragging the level fader")
        after = self.parameters(ardour)
        dirty = ardour.modified()
        old, new = before[LEVEL_PARAMETER][1], after[LEVEL_PARAMETER][1]
        self.dragged = new
        self.rows_saved = after
        result.notes.append("level fader dragged: host shows %s %.4g -> %.4g; session modified: %s -> %s" % (
            LEVEL_PARAMETER, old, new, was_dirty, dirty))
        if new == old:
            result.failures.append("the host's %s parameter did not change when the panel's fader was dragged"
                                   " (%.4g)" % (LEVEL_PARAMETER, old))
        if not dirty:
            result.failures.append("dragging the panel's fader did not mark the session modified")
        self.close_by_button(ardour, window, "closing after the drag")
        # Saves as Ctrl+S does.
        ardour.ask('Editor:access_action("Common", "Save") return ""')
        time.sleep(1.0)
        saved = self.saved_value(LEVEL_PARAMETER)
        self.saved = saved
        state_changed = self.plugin_state() != state_before
        result.notes.append("saved session holds %s = %s; the plug-in's own saved state %s" % (
            LEVEL_PARAMETER, "no value of the host's" if saved is None else "%.6g" % saved,
            "changed" if state_changed else "did not change"))
        if saved is None:
            if not state_changed:
                result.failures.append("the session saved after the drag holds neither a value for %s nor a"
                                       " changed plug-in state" % LEVEL_PARAMETER)
        elif new != old and abs(saved - new) > 1e-4 * max(1.0, abs(new)):
            result.failures.append("the saved session holds %s = %.6g, not the dragged %.6g" % (
                LEVEL_PARAMETER, saved, new))
        elif new == old:
            result.failures.append("the saved session holds the old %s = %.6g" % (LEVEL_PARAMETER, saved))

    def click_key(self, ardour, window, n):
        _, px, py = self.panel(ardour, window, "cycle %d: clicking a key" % n)
        x = px + KEYBOARD[0] + (n * 37) % KEYBOARD[2]
        xdo("mousemove", x, py + KEYBOARD[1] + KEYBOARD[3] - 8, "click", "1")
        time.sleep(0.1)

    def fader_handle(self, child):
        """Where the fader's handle is, as a row of the fader, read off the panel as
        the musician sees it: the handle's bright centre line down the middle of
        the fader's slot (None if it is not to be seen)."""
        shot = os.path.join(self.work, "fader.png")
        subprocess.run(["import", "-window", str(child), shot], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = subprocess.run(["convert", shot, "-crop", "1x%d+%d+%d" % (FADER[3], FADER[0] + FADER[2] // 2, FADER[1]),
                              "-colorspace", "gray", "-depth", "8", "txt:-"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, universal_newlines=True).stdout
        rows = [int(m.group(1)) for m in re.finditer(r"^0,(\d+):\s*\((\d+)", out, re.MULTILINE)
                if int(m.group(2)) >= 200]
        return sum(rows) // len(rows) if rows else None

    def drag_fader(self, ardour, window, upwards=False):
        """Presses on the fader's handle and drags it 60 pixels down (or up), as a
        musician does: the handle follows a drag that starts on it (a press beside
        it makes the handle jump to where the button is let go, a single change)."""
        child, px, py = self.panel(ardour, window, "dragging the level fader")
        row = self.fader_handle(child)
        if row is None:
            raise HarnessError("the level fader's handle is not to be seen on the panel")
        x = px + FADER[0] + FADER[2] // 2
        y = py + FADER[1] + row
        xdo("mousemove", x, y)
        time.sleep(0.2)
        xdo("mousedown", "1")
        for step in range(1, 11):
            xdo("mousemove", x, y + (-6 if upwards else 6) * step)
            time.sleep(0.05)
        xdo("mouseup", "1")

    def record_automation(self, ardour, mode, upwards):
        """Puts the level's automation in `mode`, rolls the transport and drags the
        panel's fader; returns the values of the automation points this pass added."""
        before = self.automation_points()
        touched = ardour.ask(LUA_INSERT + """
local n = 0
local automatable = insert:to_automatable()
for p in automatable:all_automatable_params():iter() do
  local control = automatable:automation_control(p, false)
  if not control:isnil() and (control:desc().label == %s) then
    control:set_automation_state(ARDOUR.AutoState.%s)
    n = n + 1
  end
end
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
return n
""" % (lua_string(LEVEL_PARAMETER), mode))
        if touched != "1":
            raise HarnessError("could not put the %s automation in %s (%s controls)" % (LEVEL_PARAMETER, mode, touched))
        time.sleep(1.0)
        window = self.open_editor(ardour, "recording automation in %s" % mode)
        before_drag = self.parameters(ardour)[LEVEL_PARAMETER][1]
        self.drag_fader(ardour, window, upwards=upwards)
        time.sleep(1.0)
        screenshot(os.path.join(self.work, "automation-%s.png" % mode))
        after_drag = self.parameters(ardour)[LEVEL_PARAMETER][1]
        ardour.ask("Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI) return ''")
        time.sleep(0.5)
        self.close_by_button(ardour, window, "closing after recording automation in %s" % mode)
        ardour.ask(LUA_INSERT + """
local automatable = insert:to_automatable()
for p in automatable:all_automatable_params():iter() do
  local control = automatable:automation_control(p, false)
  if not control:isnil() and (control:desc().label == %s) then
    control:set_automation_state(ARDOUR.AutoState.Off)
  end
end
Editor:access_action("Common", "Save")
return ""
""" % lua_string(LEVEL_PARAMETER))
        time.sleep(1.0)
        added = sorted(set(self.automation_points()) - set(before))
        values = [v for _, _, v in added]
        self.result.notes.append("automation in %s: the drag took the host's %s from %.4g to %.4g; %d new points, %s"
                                 % (mode, LEVEL_PARAMETER, before_drag, after_drag, len(values),
                                    "values %.4g to %.4g" % (min(values), max(values)) if values else "none"))
        return values

    def automation_points(self):
        """Every automation point of the plug-in in the saved session, as (list, time, value)."""
        points = []
        for processor in self.plugin_processors():
            for a in processor.iter("AutomationList"):
                for e in a.iter("events"):
                    for line in (e.text or "").splitlines():
                        fields = line.split()
                        if len(fields) >= 2:
                            points.append((a.get("automation-id"), fields[0], float(fields[-1])))
        return points

    def automation(self, ardour):
        """A drag on the panel while the transport rolls is recorded where the host
        can record it.

        Touch records while a gesture is open (a point where the transport starts
        and stops is written whatever happens, so only points of more than one value
        are the drag's). The VST2 build reports its values without a gesture on
        Linux (Ardour 7.3 died of a begin-edit call from its VST2 editor thread, see
        CHostParameterLink), so Touch cannot record there; Write records every value
        the host hears without one. The LV2 editor writes the level's control port
        inside the host's touch, as VST3 does with its gesture."""
        def moved(values):
            return bool(values) and max(values) - min(values) > 1e-6
        # The first drag took the level down: the next goes up.
        touch = self.record_automation(ardour, "Touch", upwards=True)
        if self.fmt == "vst2":
            if moved(touch):
                self.result.notes.append("Touch recorded the VST2 panel's drag although no gesture reached the host")
            write = self.record_automation(ardour, "Write", upwards=False)
            if not moved(write):
                self.result.failures.append("a drag on the VST2 panel with the %s automation in Write and the"
                                            " transport rolling recorded no change" % LEVEL_PARAMETER)
        elif not moved(touch):
            self.result.failures.append("a drag on the panel with the %s automation in Touch and the transport"
                                        " rolling recorded no change" % LEVEL_PARAMETER)

    def saved_value(self, name):
        """The parameter's value in the saved session file, as the host wrote it
        (None where the host keeps no value of its own: LV2's patch parameters)."""
        for processor in self.plugin_processors():
            for c in processor.iter("Controllable"):
                if c.get("name") == name and c.get("value") is not None:
                    return float(c.get("value"))
        return None

    def plugin_processors(self):
        root = ET.parse(self.session_file).getroot()
        return [p for p in root.iter("Processor") if p.get("type") in ("vst3", "lxvst", "lv2")]

    def plugin_state(self):
        """The state the plug-in itself gave the host at the last save (LV2's state
        file; VST2 and VST3 keep theirs inside the session file)."""
        chunks = []
        for processor in self.plugin_processors():
            for child in processor:
                if child.tag == "lv2" and child.get("state-dir"):
                    path = os.path.join(self.session_dir, "plugins", processor.get("id"), child.get("state-dir"),
                                        "state.ttl")
                    if os.path.exists(path):
                        with open(path, errors="replace") as f:
                            chunks.append(f.read())
                elif child.tag in ("vst3", "lxvst"):
                    chunks.append(ET.tostring(child, encoding="unicode"))
        return "\n".join(chunks)

    def reopen(self, ardour):
        code = ardour.quit()
        if code != 0:
            self.result.teardown_aborts.append((describe_exit(code), ardour.log_path))
        ardour = self.start("reopened")
        self.show_mixer(ardour)
        rows = self.parameters(ardour)
        result = self.result
        window = self.open_editor(ardour, "opening the editor in the reopened session")
        self.check_meters_at_rest(window, "reopened")
        self.close_by_button(ardour, window, "closing the editor in the reopened session")
        shown = rows[LEVEL_PARAMETER][1]
        result.notes.append("after reopening the host shows %s = %.6g" % (LEVEL_PARAMETER, shown))
        expected = self.saved if self.saved is not None else self.dragged
        if expected is not None and abs(shown - expected) > 1e-4 * max(1.0, abs(expected)):
            result.failures.append("after reopening the host shows %s = %.6g, not the %.6g it held when saved" % (
                LEVEL_PARAMETER, shown, expected))
        # A value outside its own range (0.0 for LFO Rate, whose range starts at 0.001)
        # cannot be what the plug-in holds. Ardour's controls of LV2 patch parameters
        # ("8:" rows) hold only what Ardour itself set, 0.0 until it sets one, and
        # are never saved: the LV2 build has none, its parameters are control ports.
        outside = [n for n, (i, v, lo, hi, d) in rows.items() if v < lo - 1e-9 or v > hi + 1e-9]
        zero = [n for n, (i, v, lo, hi, d) in rows.items() if v == 0.0 and d != 0.0]
        own = [n for n, (i, v, lo, hi, d) in rows.items() if i.startswith("8:")]
        result.notes.append("%d controls (%d of them Ardour's own of LV2 patch parameters); %d read 0.0 where their"
                            " default is not 0; %d outside their range" % (len(rows), len(own), len(zero),
                                                                             len(outside)))
        if outside:
            result.failures.append("after reopening the host shows %d controls outside their own range (%s)" % (
                len(outside), ", ".join(outside[:5])))
        if own:
            result.failures.append("the host shows %d patch parameters beside the parameters' controls (%s)" % (
                len(own), ", ".join(own[:5])))
        # Every value the host held when it saved comes back (for LV2 these are the
        # values the editor wrote to the ports, not the description's defaults).
        before = getattr(self, "rows_saved", None) or {}
        changed = [n for n, row in rows.items() if n in before and abs(row[1] - before[n][1]) > 1e-4 * max(
            1.0, abs(before[n][1]))]
        result.notes.append("%d of %d controls show after reopening what the host held when it saved" % (
            len(rows) - len(changed), len(rows)))
        if changed:
            result.failures.append("after reopening %d controls show other values than the host saved (%s)" % (
                len(changed), ", ".join("%s %.6g -> %.6g" % (n, before[n][1], rows[n][1]) for n in changed[:5])))
        return ardour

    def run(self):
        result = self.result
        start = time.time()
        ardour = None
        try:
            self.create_session()
            ardour = self.start("drag")
            self.add_instrument(ardour)
            self.show_mixer(ardour)
            self.drag(ardour)
            ardour = self.reopen(ardour)
            self.automation(ardour)
            self.cycles(ardour)
            code = ardour.quit()
            if code != 0:
                result.teardown_aborts.append((describe_exit(code), ardour.log_path))
        except ArdourExited as e:
            if ardour is not None and ardour.quitting:
                result.teardown_aborts.append((describe_exit(e.code), ardour.log_path))
            else:
                result.crashes.append((e.phase, describe_exit(e.code), ardour.x_errors() if ardour else [],
                                       ardour.log_path if ardour else ""))
                screenshot(os.path.join(self.work, "crash.png"))
        except ArdourHung as e:
            result.failures.append(str(e))
        except HarnessError as e:
            result.harness_errors.append(str(e))
            screenshot(os.path.join(self.work, "harness-error.png"))
        finally:
            if ardour is not None:
                ardour.kill()
        result.seconds = time.time() - start
        return result


# ----------------------------------------------------------------------------


def prepare_plugins(build, work, demo):
    """Copies of the artefacts, each with the demo instrument beside it."""
    folders = {}
    artefacts = {"vst3": "TSPWin.vst3", "vst2": "TSPWin.so", "lv2": "TSPWin.lv2"}
    for fmt, name in artefacts.items():
        source = os.path.join(build, name)
        if not os.path.exists(source):
            raise HarnessError("%s not found in %s" % (name, build))
        folder = os.path.join(work, "plugins", fmt)
        os.makedirs(os.path.join(folder, "TSPWin.instruments"), exist_ok=True)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(folder, name))
        else:
            shutil.copy2(source, os.path.join(folder, name))
        shutil.copy2(demo, os.path.join(folder, "TSPWin.instruments", "Demo.tse"))
        folders[fmt] = folder
    return folders


def scan(env, folders):
    """Ardour's own scanners write the VST2 and VST3 plug-ins into its cache, which
    the GUI and the session tool read at start without scanning themselves."""
    scanners = {"vst3": ("ardour-vst3-scanner", os.path.join(folders["vst3"], "TSPWin.vst3")),
                "vst2": ("ardour-vst-scanner", os.path.join(folders["vst2"], "TSPWin.so"))}
    for fmt, (scanner, path) in scanners.items():
        out = subprocess.run(["/usr/lib/ardour7/" + scanner, "-f", path], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, universal_newlines=True, timeout=120)
        if out.returncode != 0:
            raise HarnessError("%s failed on %s:\n%s" % (scanner, path, out.stdout[-2000:]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="folder with TSPWin.vst3, TSPWin.so, TSPWin.lv2 and tsp (default: build/)")
    parser.add_argument("--formats", default="vst3,vst2,lv2")
    parser.add_argument("--cycles", type=int, default=50, help="editor open/close cycles per format")
    parser.add_argument("--rounds", type=int, default=1,
                        help="repeat everything this often, each round with a new session (never a retry)")
    parser.add_argument("--backtrace", action="store_true",
                        help="run Ardour under gdb; its log then holds every thread's backtrace at a crash")
    parser.add_argument("--dwell", type=float, default=0.3, help="seconds the editor stays open or closed")
    parser.add_argument("--demo", help="a built Demo.tse (default: made by resources/demo/make-demo.sh with <build>/tsp)")
    parser.add_argument("--work", help="keep everything in this folder (default: a temporary one, removed)")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    formats = [f for f in args.formats.split(",") if f]
    for f in formats:
        if f not in ARDOUR_TYPES:
            parser.error("unknown format %s" % f)
    for tool in ("ardour7-lua", "Xvfb", "openbox", "xdotool", "xwininfo", "xprop"):
        if shutil.which(tool) is None:
            print("%s is missing: install ardour openbox xdotool x11-utils xvfb (./test.sh --daw does)" % tool)
            return 2

    work = args.work or tempfile.mkdtemp(prefix="tsp-daw-")
    os.makedirs(work, exist_ok=True)
    keep = bool(args.work)
    started = time.time()
    display = None
    results = []
    try:
        home = os.path.join(work, "home")
        config = os.path.join(home, ".config", "ardour7")
        os.makedirs(config, exist_ok=True)

        demo = args.demo and os.path.abspath(args.demo)
        if not demo:
            demo_dir = os.path.join(work, "demo")
            made = subprocess.run(["bash", os.path.join(ROOT, "resources", "demo", "make-demo.sh"), demo_dir],
                                  env=dict(os.environ, TSP=os.path.join(build, "tsp")), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, universal_newlines=True)
            if made.returncode != 0:
                raise HarnessError("make-demo.sh failed:\n" + made.stdout[-2000:])
            demo = os.path.join(demo_dir, "Demo.tse")
        folders = prepare_plugins(build, work, demo)
        # The panel as `tsp panel` draws it with the meters at rest.
        rest_picture = os.path.join(work, "panel-at-rest.png")
        drawn = subprocess.run([os.path.join(build, "tsp"), "panel", demo, rest_picture, "--level", "-100"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        if drawn.returncode != 0:
            log("tsp panel failed, the meters are not checked: %s" % drawn.stdout.strip()[-300:])
            rest_picture = None

        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "VST3_PATH": folders["vst3"],
            "LXVST_PATH": folders["vst2"],
            "VST_PATH": folders["vst2"],
            "LV2_PATH": folders["lv2"],
            "LD_LIBRARY_PATH": "/usr/lib/ardour7",  # for Ardour's plug-in scanners
            "ARDOUR_TRY_AUTOSTART_ENGINE": "1",
        })
        with open(os.path.join(config, "config"), "w") as f:
            f.write(ardour_config(folders))
        open(os.path.join(config, ".a7"), "w").close()
        scan(env, folders)

        display = Display(work)
        env["DISPLAY"] = display.name
        log("Ardour 7 under Xvfb %s with openbox; %d editor cycles per format; artefacts from %s" % (
            display.name, args.cycles, build))

        for round_ in range(1, args.rounds + 1):
            for fmt in formats:
                folder = os.path.join(work, "round%d" % round_) if args.rounds > 1 else work
                control = os.path.join(folder, fmt, "control")
                os.makedirs(control, exist_ok=True)
                # Each run's Ardour has a hook that reads that run's control folder.
                with open(os.path.join(config, "ui_scripts"), "w") as f:
                    f.write(remote_hook(control))
                log("%s%s:" % (FORMAT_NAMES[fmt], " round %d" % round_ if args.rounds > 1 else ""))
                result = FormatTest(args, fmt, folder, env, folders[fmt], rest_picture).run()
                result.round = round_
                results.append(result)
                log_result(result)
    except HarnessError as e:
        print("DAW test could not run: %s" % e)
        return 2
    finally:
        if display is not None:
            display.close()

    total = time.time() - started
    print()
    print("Summary (Ardour 7; %d editor open/close cycles per format and round, odd ones closed by the window"
          " manager's close button, even ones by the host's own toggle; %.0f s in all):" % (args.cycles, total))
    for fmt in formats:
        mine = [r for r in results if r.fmt == fmt]
        crashed = [r for r in mine if r.crashes]
        print("  %-5s %s  host crashed in %d of %d rounds; teardown aborts of the host (counted apart) %d" % (
            FORMAT_NAMES[fmt], "PASS" if all(r.passed() for r in mine) else "FAIL", len(crashed), len(mine),
            sum(len(r.teardown_aborts) for r in mine)))
        for r in mine:
            line = "        round %d: %d/%d cycles, %.0f s" % (r.round, r.cycles, r.cycles_wanted, r.seconds)
            if r.repeated_clicks:
                line += " (%d clicks not taken, made again)" % r.repeated_clicks
            for phase, exit_text, errors, _ in r.crashes:
                detail = [e.strip() for e in errors if "error was" in e or "Details" in e]
                line += "; HOST CRASH in %s: %s %s" % (phase, exit_text, " ".join(detail))
            for failure in r.failures:
                line += "; " + failure
            for error in r.harness_errors:
                line += "; test error: " + error
            print(line)
    if keep or any(not r.passed() for r in results):
        print("Logs and screenshots: %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if all(r.passed() for r in results) else 1


def log_result(r):
    name = FORMAT_NAMES[r.fmt]
    for phase, exit_text, errors, log_path in r.crashes:
        log("  %s: HOST CRASHED during %s: %s" % (name, phase, exit_text))
        for line in errors[-8:]:
            log("    | " + line)
        log("    log (with gdb's backtraces under --backtrace): %s" % log_path)
    for exit_text, log_path in r.teardown_aborts:
        log("  %s: Ardour ended with %s at session teardown after quitting (counted apart): %s" % (
            name, exit_text, log_path))
    for note in r.notes:
        log("  %s: %s" % (name, note))
    for failure in r.failures:
        log("  %s: FAILED: %s" % (name, failure))
    for error in r.harness_errors:
        log("  %s: TEST ERROR: %s" % (name, error))


if __name__ == "__main__":
    sys.exit(main())
