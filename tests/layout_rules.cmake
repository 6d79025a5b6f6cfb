# The include rules of the layout, read from the sources (cmake -DROOT=<checkout> -P).
#  - platform/core includes no other room of platform/;
#  - platform/host, platform/net, platform/virtual and platform/ui include core and
#    themselves only;
#  - nothing in platform/ includes the system's folders (diag, link, board, console);
#  - the system's folders include the C++ standard library, platform/ and each other,
#    never a Qt, POSIX or Linux header;
#  - link/ and the dialog's own folders include nothing of the rooms beside the dialog:
#    capture/ (the journal: the standard library, platform/core and link/'s observer
#    header), viewer/ (its window: capture/, platform/core and Qt) and timeline/ (the
#    lines against time: the journal's header, platform/core and Qt) and lineset/ (the
#    line window and profiles: link/, the framework's zoom, platform/core and Qt); only the start-up,
#    console/main.cpp and the rooms it wires in beside the dialog, console/rooms.cpp,
#    include them;
#  - sender/ (the send line and the file send in the capture window) includes the link's
#    header, the log, the journal, the capture window's header and platform/core; only
#    the start-up wires it in;
#  - adapters/ (the ports view, a page of the line window, and the reconnect choice)
#    includes platform/core, platform/host's adapters, link/'s header, the line window's
#    header and itself; only the start-up wires it in;
#  - rig/ (the test machine) includes platform/core, platform/host, the self-test, the
#    tests' support, the network port's test fixture (rig_net, the host's side of the
#    network row) and itself; nothing else includes it.
# Each breach is printed with its file and line; any breach fails.
cmake_policy(SET CMP0057 NEW)
if(NOT ROOT)
  message(FATAL_ERROR "layout_rules.cmake: pass -DROOT=<checkout>")
endif()

set(allowed_core "platform/core/")
set(allowed_host "platform/core/;platform/host/")
set(allowed_net "platform/core/;platform/net/")
set(allowed_virtual "platform/core/;platform/virtual/")
set(allowed_ui "platform/core/;platform/ui/")
set(system_rooms diag link board console)
set(allowed_system "platform/;diag/;link/;board/;console/")
set(allowed_link "platform/core/;diag/;link/")

set(breaches 0)
# Breaches on record, each waiting for its owner to move the calls behind platform/; none
# at present.
set(known_breaches "")

# Checks every quoted include of the files under folder against the allowed prefixes;
# files named after it (relative to the folder) are left to their own check.
function(check_quoted folder allowed)
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(own IN LISTS ARGN)
    list(REMOVE_ITEM sources "${ROOT}/${folder}/${own}")
  endforeach()
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      set(ok FALSE)
      foreach(prefix IN LISTS allowed)
        string(FIND "${header}" "${prefix}" at)
        if(at EQUAL 0)
          set(ok TRUE)
        endif()
      endforeach()
      # A header of its own folder, named without the path, is the file's own business.
      if(NOT header MATCHES "/")
        set(ok TRUE)
      endif()
      if(NOT ok)
        file(RELATIVE_PATH name "${ROOT}" "${source}")
        message("${name}: includes \"${header}\", outside what ${folder}/ may include (${allowed})")
        math(EXPR breaches "${breaches} + 1")
      endif()
    endforeach()
  endforeach()
  set(breaches ${breaches} PARENT_SCOPE)
endfunction()

# The system's folders reach the host only through platform/: an angle include must be a
# standard C++ header (a plain lower-case name such as <vector>).
function(check_angle folder)
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*" "\\1" header "${line}")
      if(NOT header MATCHES "^[a-z_]+$")
        file(RELATIVE_PATH name "${ROOT}" "${source}")
        if("${name}:${header}" IN_LIST known_breaches)
          message("${name}: includes <${header}>, a known breach still to be moved into platform/")
          continue()
        endif()
        message("${name}: includes <${header}>; the system's folders use the standard library and platform/ only")
        math(EXPR breaches "${breaches} + 1")
      endif()
    endforeach()
  endforeach()
  set(breaches ${breaches} PARENT_SCOPE)
endfunction()

check_quoted(platform/core "${allowed_core}")
check_quoted(platform/host "${allowed_host}")
check_quoted(platform/net "${allowed_net}")
check_quoted(platform/virtual "${allowed_virtual}")
check_quoted(platform/ui "${allowed_ui}")
check_quoted(link "${allowed_link}")
check_quoted(diag "platform/core/;diag/")
foreach(room IN LISTS system_rooms)
  check_quoted(${room} "${allowed_system}" main.cpp rooms.cpp)
  check_angle(${room})
endforeach()
check_quoted(console "${allowed_system};capture/;viewer/;timeline/;sender/;selftest/loopback.h;lineset/line_launcher.h;lineset/profiles.h;script/headless.h;script/line_feed.h;script/scripts_launcher.h;adapters/adapters_page.h;adapters/reconnect_choice.h")
check_quoted(capture "platform/core/;capture/;link/link_observer.h")
check_angle(capture)
check_quoted(viewer "platform/core/;capture/;viewer/;link/serial_link.h")
check_quoted(timeline "platform/core/;capture/journal.h;viewer/capture_window.h;viewer/capture_view.h;timeline/")
# The line window and the profiles: the link's settings, the framework's zoom, Qt.
check_quoted(lineset "platform/core/;platform/ui/app.h;link/;lineset/")
# The adapters by what they are and the reconnect choice: the host's adapter reader and
# watch, the link's reconnect switch, the line window it adds its page to, Qt.
check_quoted(adapters "platform/core/;platform/host/adapters.h;platform/host/adapter_watch.h;link/serial_link.h;lineset/line_window.h;adapters/")
# The scripts drive the link as the dialog does, through its own header and the
# observer's; the window beside it uses Qt and the capture's journal for its step rows.
check_quoted(script "platform/core/;diag/diag.h;link/serial_link.h;link/line_settings.h;link/link_observer.h;link/link_owner.h;capture/journal.h;script/")
# The send line and the file send: the link's transmit and hex rule, the log, the
# capture window's bar and the journal (for the start-up's send), platform/core's texts.
check_quoted(sender "platform/core/;diag/diag.h;link/serial_link.h;capture/journal.h;viewer/capture_window.h;sender/")
# The loopback self-test is written against the platform calls the link uses, on the host
# driver; only the program's start (console/main.cpp) calls it.
check_quoted(selftest "platform/core/;platform/host/;selftest/")
check_angle(selftest)
# The test machine is test code beside everything: its guest programs drive the host
# driver and the self-test through the platform calls, and its chip emulators stand alone;
# nothing of the program includes it.
check_quoted(rig "platform/core/;platform/host/;selftest/loopback.h;support/;tests/platform/host/keeping_driver.h;tests/platform/net/net_fixture.h;rig/")

# Nothing loose in platform/: every source sits in a room.
file(GLOB loose "${ROOT}/platform/*.h" "${ROOT}/platform/*.cpp")
foreach(source IN LISTS loose)
  file(RELATIVE_PATH name "${ROOT}" "${source}")
  message("${name}: a platform source outside the rooms core/, host/, net/, virtual/, ui/")
  math(EXPR breaches "${breaches} + 1")
endforeach()

if(breaches GREATER 0)
  message(FATAL_ERROR "${breaches} breach(es) of the layout's include rules")
endif()
message(STATUS "layout: every include within its room's rules")
