# The wiring picture of this build: the 40-pin header with the pump pin and
# the ground beside it, a relay module's IN, VCC and GND, the pump's own
# supply through the relay's contacts, the pull resistor where the board's
# pull at power-on would run the pump, and the firmware line. Drawn from the
# settings pump_settings.cmake has worked out, into wiring.svg in the build
# folder; the package carries it with its documentation.

# What the 40-pin header carries where it is no GPIO line: header pin, name.
set(flowpump_header_power 1 3V3 2 5V 4 5V 6 GND 9 GND 14 GND 17 3V3 20 GND
  25 GND 30 GND 34 GND 39 GND)
# The GPIO lines: header pin, BCM GPIO (the same on every 40-pin board).
set(flowpump_header_gpio 3 2 5 3 7 4 8 14 10 15 11 17 12 18 13 27 15 22
  16 23 18 24 19 10 21 9 22 25 23 11 24 8 26 7 27 0 28 1 29 5 31 6 32 12
  33 13 35 19 36 16 37 26 38 20 40 21)

# What this file reads from pump_settings.cmake, checked, so that a setting
# renamed there stops the configure here rather than drawing a wrong pin.
foreach(name FLOWPUMP_PIN FLOWPUMP_PIN_BCM FLOWPUMP_PIN_HEADER
    FLOWPUMP_ON_LEVEL FLOWPUMP_OFF_LEVEL FLOWPUMP_ACTIVE_WORDS
    FLOWPUMP_PIN_FIRMWARE_LINE flowpump_pin_pull flowpump_boot_pull
    flowpump_on_pull flowpump_hold_resistor_kilohms
    flowpump_fixed_pull_up_kilohms)
  if("${${name}}" STREQUAL "")
    message(FATAL_ERROR "wiring_picture.cmake: ${name} is not set by pump_settings.cmake")
  endif()
endforeach()
if(NOT flowpump_boot_pull MATCHES "^(up|down)$")
  message(FATAL_ERROR "wiring_picture.cmake: flowpump_boot_pull is '${flowpump_boot_pull}', not up or down")
endif()

# Name of every header pin, and the header's own check of the pump pin.
foreach(pair_start RANGE 0 22 2)
  list(GET flowpump_header_power ${pair_start} pin)
  math(EXPR next "${pair_start} + 1")
  list(GET flowpump_header_power ${next} name)
  set(flowpump_header_name_${pin} "${name}")
endforeach()
foreach(pair_start RANGE 0 54 2)
  list(GET flowpump_header_gpio ${pair_start} pin)
  math(EXPR next "${pair_start} + 1")
  list(GET flowpump_header_gpio ${next} bcm)
  set(flowpump_header_name_${pin} "GPIO ${bcm}")
endforeach()
if(NOT flowpump_header_name_${FLOWPUMP_PIN_HEADER} STREQUAL "GPIO ${FLOWPUMP_PIN_BCM}")
  message(FATAL_ERROR "wiring_picture.cmake: header pin ${FLOWPUMP_PIN_HEADER} is "
    "${flowpump_header_name_${FLOWPUMP_PIN_HEADER}}, not BCM GPIO ${FLOWPUMP_PIN_BCM}")
endif()

# Where header pin N is drawn: two columns, pin 1 at the top left.
set(flowpump_pad 18)
set(flowpump_pitch 24)
set(flowpump_top 112)
function(flowpump_pin_place pin out_x out_y)
  math(EXPR row "(${pin} - 1) / 2")
  math(EXPR column "(${pin} - 1) % 2")
  math(EXPR x "165 + 30 * ${column}")
  math(EXPR y "${flowpump_top} + ${flowpump_pitch} * ${row}")
  set(${out_x} ${x} PARENT_SCOPE)
  set(${out_y} ${y} PARENT_SCOPE)
endfunction()
# The height a wire leaves pin N at, in a gap between two rows: a left-hand
# pin's below its row, between the right-hand pins, a right-hand one's above
# its row, so that no wire runs over a pin's name.
function(flowpump_pin_track pin out_y)
  flowpump_pin_place(${pin} x y)
  math(EXPR column "(${pin} - 1) % 2")
  if(column EQUAL 0)
    math(EXPR y "${y} + ${flowpump_pitch} / 2")
  else()
    math(EXPR y "${y} - ${flowpump_pitch} / 2")
  endif()
  set(${out_y} ${y} PARENT_SCOPE)
endfunction()

# The ground beside the pump pin: the nearest row, the same column first.
set(flowpump_wiring_ground "")
set(best 1000)
math(EXPR pump_row "(${FLOWPUMP_PIN_HEADER} - 1) / 2")
math(EXPR pump_column "(${FLOWPUMP_PIN_HEADER} - 1) % 2")
foreach(ground 6 9 14 20 25 30 34 39)
  math(EXPR row "(${ground} - 1) / 2")
  math(EXPR column "(${ground} - 1) % 2")
  math(EXPR distance "(${row} - ${pump_row}) * 4")
  if(distance LESS 0)
    math(EXPR distance "-${distance}")
  endif()
  if(NOT column EQUAL pump_column)
    math(EXPR distance "${distance} + 1")
  endif()
  if(distance LESS best)
    set(best ${distance})
    set(flowpump_wiring_ground ${ground})
  endif()
endforeach()

# The level words, the relay's supply and the pull resistor.
# The pull that would run the pump and the resistor's size are
# pump_settings.cmake's and pin_table.cmake's.
if(FLOWPUMP_ON_LEVEL STREQUAL "HIGH")
  set(vcc_pin 2)
  set(resistor_kind down)
  set(resistor_words "${flowpump_hold_resistor_kilohms} kΩ pull-down")
  set(resistor_to GND)
else()
  set(vcc_pin 1)
  set(resistor_kind up)
  set(resistor_words "${flowpump_hold_resistor_kilohms} kΩ pull-up")
  set(resistor_to VCC)
endif()
if(flowpump_pin_pull STREQUAL "fixed-up")
  set(pull_note "At power-on: GPIO ${FLOWPUMP_PIN_BCM} has a fixed ${flowpump_fixed_pull_up_kilohms} kΩ pull-up to 3.3 V, which keeps the pump off.")
  set(flowpump_wiring_resistor FALSE)
elseif(flowpump_boot_pull STREQUAL flowpump_on_pull)
  set(pull_note "At power-on the board pulls GPIO ${FLOWPUMP_PIN_BCM} ${flowpump_boot_pull}, which would run the pump until a program starts: fit the ${resistor_words}.")
  set(flowpump_wiring_resistor TRUE)
else()
  set(pull_note "At power-on the board pulls GPIO ${FLOWPUMP_PIN_BCM} ${flowpump_boot_pull}, which keeps the pump off (a ${resistor_words} keeps it off where IN floats).")
  set(flowpump_wiring_resistor FALSE)
endif()

# The drawing.
set(svg "<title>Wiring of the pump: wiringPi pin ${FLOWPUMP_PIN}, BCM GPIO ${FLOWPUMP_PIN_BCM}, header pin ${FLOWPUMP_PIN_HEADER}, ${FLOWPUMP_ACTIVE_WORDS}</title>
<text x=\"24\" y=\"34\" font-size=\"19\" font-weight=\"bold\">Pump wiring: wiringPi pin ${FLOWPUMP_PIN} = BCM GPIO ${FLOWPUMP_PIN_BCM} = header pin ${FLOWPUMP_PIN_HEADER}, ${FLOWPUMP_ACTIVE_WORDS}</text>
<text x=\"24\" y=\"56\" font-size=\"13\">${FLOWPUMP_ON_LEVEL} runs the pump, ${FLOWPUMP_OFF_LEVEL} stops it. The pin only drives the relay module's input: the pump runs from its own supply.</text>
<text x=\"180\" y=\"604\" text-anchor=\"middle\" font-weight=\"bold\">40-pin header</text>
<text x=\"180\" y=\"620\" text-anchor=\"middle\" font-size=\"10\">pin 1 square, seen from above</text>
<rect x=\"146\" y=\"${flowpump_top}\" width=\"68\" height=\"480\" rx=\"4\" fill=\"#222222\" transform=\"translate(0 -12)\"/>
")

foreach(pin RANGE 1 40)
  flowpump_pin_place(${pin} x y)
  set(name "${flowpump_header_name_${pin}}")
  if(name MATCHES "^GPIO")
    set(fill "#d8d8d8")
  elseif(name STREQUAL "GND")
    set(fill "#6b6b6b")
  elseif(name STREQUAL "5V")
    set(fill "#e53935")
  else()
    set(fill "#fb8c00")
  endif()
  set(class pin)
  set(stroke "#222222")
  set(weight normal)
  if(pin EQUAL FLOWPUMP_PIN_HEADER)
    set(class "pin pump")
    set(fill "#1e88e5")
    set(stroke "#0d47a1")
    set(weight bold)
  elseif(pin EQUAL flowpump_wiring_ground)
    set(class "pin ground")
    set(stroke "#000000")
    set(weight bold)
  endif()
  math(EXPR pad_x "${x} - ${flowpump_pad} / 2")
  math(EXPR pad_y "${y} - ${flowpump_pad} / 2")
  if(pin EQUAL 1)
    set(corner 0)
  else()
    set(corner 9)
  endif()
  math(EXPR number_y "${y} + 3")
  math(EXPR column "(${pin} - 1) % 2")
  if(column EQUAL 0)
    math(EXPR label_x "${x} - 26")
    set(anchor end)
  else()
    math(EXPR label_x "${x} + 26")
    set(anchor start)
  endif()
  math(EXPR label_y "${y} + 4")
  string(APPEND svg "<g class=\"${class}\" data-pin=\"${pin}\"><rect x=\"${pad_x}\" y=\"${pad_y}\" width=\"${flowpump_pad}\" height=\"${flowpump_pad}\" rx=\"${corner}\" fill=\"${fill}\" stroke=\"${stroke}\" stroke-width=\"2\"/><text x=\"${x}\" y=\"${number_y}\" text-anchor=\"middle\" font-size=\"9\">${pin}</text><text x=\"${label_x}\" y=\"${label_y}\" text-anchor=\"${anchor}\" font-size=\"11\" font-weight=\"${weight}\">${name}</text></g>\n")
endforeach()

# The relay module: VCC, IN and GND on its left, IN level with the pump
# pin's wire; its contacts on the right.
flowpump_pin_track(${FLOWPUMP_PIN_HEADER} pump_track)
# The module low enough to leave the titles free: the pump pin's wire bends
# down to it from the top rows.
set(in_y ${pump_track})
set(in_y_least 170)
if(FLOWPUMP_ON_LEVEL STREQUAL "LOW")
  # Room above IN for JD-VCC below VCC.
  set(in_y_least 190)
endif()
if(in_y LESS in_y_least)
  set(in_y ${in_y_least})
endif()
flowpump_pin_track(${flowpump_wiring_ground} ground_track)
if(ground_track EQUAL pump_track)
  # A right-hand ground a row below a left-hand pump pin: through the gap
  # on the ground's other side.
  flowpump_pin_place(${flowpump_wiring_ground} x y)
  math(EXPR ground_track "2 * ${y} - ${ground_track}")
endif()
flowpump_pin_place(${vcc_pin} vcc_pad_x vcc_pad_y)
math(EXPR vcc_y "${in_y} - 44")
math(EXPR ground_y "${in_y} + 44")
math(EXPR module_top "${vcc_y} - 50")
math(EXPR module_height "${ground_y} - ${module_top} + 30")
if(FLOWPUMP_ON_LEVEL STREQUAL "LOW")
  # Room for the relay side's own supply: JD-VCC between VCC and IN, the
  # coils' ground below GND, and the jumper's note.
  math(EXPR jd_y "${vcc_y} + 22")
  math(EXPR coil_ground_y "${ground_y} + 30")
  math(EXPR module_height "${module_height} + 60")
endif()
set(module_x 590)
set(module_width 140)
math(EXPR module_right "${module_x} + ${module_width}")
flowpump_pin_place(${FLOWPUMP_PIN_HEADER} pump_x pump_y)
flowpump_pin_place(${flowpump_wiring_ground} ground_x ground_pad_y)
math(EXPR pump_edge "${pump_x} + ${flowpump_pad} / 2")
math(EXPR ground_edge "${ground_x} + ${flowpump_pad} / 2")
math(EXPR vcc_top "${vcc_pad_y} - ${flowpump_pad} / 2")
set(wire_top 94)
# Each wire's way round the others: the ground's bend nearer the header
# than the supply's.
set(ground_bend 410)
set(vcc_bend 450)
if(FLOWPUMP_ON_LEVEL STREQUAL "LOW")
  # The 3.3 V wire above and beyond the 5 V one to JD-VCC, which leaves
  # header pin 2 beside it: the two never cross.
  set(vcc_top_y 80)
  set(vcc_bend 470)
  set(jd_bend 450)
else()
  set(vcc_top_y ${wire_top})
endif()

macro(flowpump_wire id colour points)
  string(APPEND svg "<polyline id=\"${id}\" points=\"${points}\" fill=\"none\" stroke=\"${colour}\" stroke-width=\"3\" stroke-linejoin=\"round\"/>\n")
endmacro()
flowpump_wire(wire-in "#1e88e5" "${pump_edge},${pump_y} ${pump_edge},${pump_track} 520,${pump_track} 520,${in_y} ${module_x},${in_y}")
flowpump_wire(wire-ground "#000000" "${ground_edge},${ground_pad_y} ${ground_edge},${ground_track} ${ground_bend},${ground_track} ${ground_bend},${ground_y} ${module_x},${ground_y}")
flowpump_wire(wire-vcc "#e53935" "${vcc_pad_x},${vcc_top} ${vcc_pad_x},${vcc_top_y} ${vcc_bend},${vcc_top_y} ${vcc_bend},${vcc_y} ${module_x},${vcc_y}")
if(FLOWPUMP_ON_LEVEL STREQUAL "LOW")
  # JD-VCC from 5 V (header pin 2), and the coils' ground joined to GND's
  # wire.
  flowpump_pin_place(2 jd_pad_x jd_pad_y)
  math(EXPR jd_top "${jd_pad_y} - ${flowpump_pad} / 2")
  set(coil_join_x 500)
  flowpump_wire(wire-jd-vcc "#b71c1c" "${jd_pad_x},${jd_top} ${jd_pad_x},${wire_top} ${jd_bend},${wire_top} ${jd_bend},${jd_y} ${module_x},${jd_y}")
  flowpump_wire(wire-coil-ground "#000000" "${coil_join_x},${ground_y} ${coil_join_x},${coil_ground_y} ${module_x},${coil_ground_y}")
  string(APPEND svg "<circle id=\"coil-ground-join\" cx=\"${coil_join_x}\" cy=\"${ground_y}\" r=\"4\" fill=\"#000000\"/>\n")
endif()
math(EXPR in_label_y "${pump_track} - 6")
math(EXPR ground_label_y "${ground_y} - 6")
math(EXPR vcc_label_y "${vcc_y} - 6")
string(APPEND svg "<text x=\"290\" y=\"${in_label_y}\" font-weight=\"bold\" fill=\"#0d47a1\">pump line</text>
<text x=\"${ground_bend}\" y=\"${ground_label_y}\" text-anchor=\"end\" font-size=\"11\" dx=\"-6\">GND: header pin ${flowpump_wiring_ground}</text>
")
if(FLOWPUMP_ON_LEVEL STREQUAL "LOW")
  # Past the bends, clear of the JD-VCC wire.
  math(EXPR jd_label_y "${jd_y} - 6")
  string(APPEND svg "<text x=\"${vcc_bend}\" y=\"${vcc_label_y}\" font-size=\"11\" dx=\"6\">${flowpump_header_name_${vcc_pin}}: header pin ${vcc_pin}</text>
<text x=\"${jd_bend}\" y=\"${jd_label_y}\" font-size=\"11\" dx=\"6\">5V: header pin 2</text>
")
else()
  string(APPEND svg "<text x=\"${vcc_bend}\" y=\"${vcc_label_y}\" text-anchor=\"end\" font-size=\"11\" dx=\"-6\">${flowpump_header_name_${vcc_pin}}: header pin ${vcc_pin}</text>
")
endif()

if(flowpump_wiring_resistor)
  # Between IN and the line it pulls to, beside the module.
  math(EXPR resistor_x "${module_x} - 30")
  if(resistor_to STREQUAL "GND")
    set(end_y ${ground_y})
  else()
    set(end_y ${vcc_y})
  endif()
  if(end_y LESS in_y)
    set(from_y ${end_y})
    set(to_y ${in_y})
  else()
    set(from_y ${in_y})
    set(to_y ${end_y})
  endif()
  math(EXPR zig_top "${from_y} + 8")
  math(EXPR zig_bottom "${to_y} - 8")
  set(zig "${resistor_x},${from_y} ${resistor_x},${zig_top}")
  math(EXPR step "(${zig_bottom} - ${zig_top}) / 6")
  set(side 6)
  foreach(i RANGE 1 5)
    math(EXPR zy "${zig_top} + ${step} * ${i}")
    math(EXPR zx "${resistor_x} + ${side}")
    string(APPEND zig " ${zx},${zy}")
    math(EXPR side "-${side}")
  endforeach()
  string(APPEND zig " ${resistor_x},${zig_bottom} ${resistor_x},${to_y}")
  math(EXPR text_y "(${from_y} + ${to_y}) / 2 + 4")
  math(EXPR text_x "${resistor_x} - 12")
  string(APPEND svg "<g id=\"pull-resistor\" data-pull=\"${resistor_kind}\" data-to=\"${resistor_to}\"><polyline points=\"${zig}\" fill=\"none\" stroke=\"#6a1b9a\" stroke-width=\"2.5\"/><circle cx=\"${resistor_x}\" cy=\"${from_y}\" r=\"4\" fill=\"#000000\"/><circle cx=\"${resistor_x}\" cy=\"${to_y}\" r=\"4\" fill=\"#000000\"/><text x=\"${text_x}\" y=\"${text_y}\" text-anchor=\"end\" font-weight=\"bold\" fill=\"#6a1b9a\">${resistor_words}</text></g>\n")
endif()

# The module's box and terminals.
math(EXPR module_text_x "${module_x} + ${module_width} / 2")
math(EXPR module_title_y "${module_top} + 18")
math(EXPR module_level_y "${module_top} + 33")
string(APPEND svg "<rect x=\"${module_x}\" y=\"${module_top}\" width=\"${module_width}\" height=\"${module_height}\" rx=\"6\" fill=\"#e8f5e9\" stroke=\"#2e7d32\" stroke-width=\"2\"/>
<text x=\"${module_text_x}\" y=\"${module_title_y}\" text-anchor=\"middle\" font-weight=\"bold\">relay module</text>
<text x=\"${module_text_x}\" y=\"${module_level_y}\" text-anchor=\"middle\" font-size=\"10\">switches on at ${FLOWPUMP_ON_LEVEL}</text>
")
set(terminals "VCC:${vcc_y}" "IN:${in_y}" "GND:${ground_y}")
if(FLOWPUMP_ON_LEVEL STREQUAL "LOW")
  list(APPEND terminals "JD-VCC:${jd_y}" "GND:${coil_ground_y}")
endif()
foreach(terminal IN LISTS terminals)
  string(REPLACE ":" ";" terminal "${terminal}")
  list(GET terminal 0 name)
  list(GET terminal 1 y)
  math(EXPR text_y "${y} + 4")
  math(EXPR text_x "${module_x} + 10")
  string(APPEND svg "<circle cx=\"${module_x}\" cy=\"${y}\" r=\"5\" fill=\"#2e7d32\"/><text x=\"${text_x}\" y=\"${text_y}\" font-weight=\"bold\">${name}</text>\n")
endforeach()
if(FLOWPUMP_ON_LEVEL STREQUAL "LOW")
  math(EXPR jd_note_y "${coil_ground_y} + 22")
  math(EXPR jd_note_y2 "${jd_note_y} + 12")
  math(EXPR jd_note_x "${module_x} + 8")
  string(APPEND svg "<text id=\"jd-vcc\" x=\"${jd_note_x}\" y=\"${jd_note_y}\" font-size=\"9\">JD-VCC jumper off: the coils</text><text x=\"${jd_note_x}\" y=\"${jd_note_y2}\" font-size=\"9\">on 5 V, the input on 3.3 V</text>\n")
endif()

# The contacts, and the pump's own supply through them.
math(EXPR com_y "${in_y} - 30")
math(EXPR no_y "${in_y}")
math(EXPR nc_y "${in_y} + 30")
foreach(terminal "COM:${com_y}" "NO:${no_y}" "NC:${nc_y}")
  string(REPLACE ":" ";" terminal "${terminal}")
  list(GET terminal 0 name)
  list(GET terminal 1 y)
  math(EXPR text_y "${y} + 4")
  math(EXPR text_x "${module_right} - 10")
  string(APPEND svg "<circle cx=\"${module_right}\" cy=\"${y}\" r=\"5\" fill=\"#2e7d32\"/><text x=\"${text_x}\" y=\"${text_y}\" text-anchor=\"end\" font-weight=\"bold\">${name}</text>\n")
endforeach()
math(EXPR nc_note_y "${nc_y} + 4")
math(EXPR note_x "${module_right} + 12")
# The supply above, the pump below: COM up to the supply's +, NO down to
# the pump, the pump's - back up to the supply's - on the far side.
math(EXPR supply_y "${com_y} - 66")
math(EXPR supply_text_y "${supply_y} + 20")
math(EXPR supply_small_y "${supply_y} + 36")
math(EXPR supply_wire_y "${supply_y} + 46")
math(EXPR pump_centre_y "${nc_y} + 70")
math(EXPR pump_text_y "${pump_centre_y} + 5")
math(EXPR supply_bottom "${pump_centre_y} + 24")
math(EXPR sign_y "${supply_wire_y} + 14")
string(APPEND svg "<text x=\"${note_x}\" y=\"${nc_note_y}\" font-size=\"10\">not used</text>
<rect x=\"765\" y=\"${supply_y}\" width=\"170\" height=\"46\" rx=\"4\" fill=\"#fff3e0\" stroke=\"#e65100\" stroke-width=\"2\"/>
<text x=\"850\" y=\"${supply_text_y}\" text-anchor=\"middle\" font-weight=\"bold\">the pump's own supply</text>
<text x=\"850\" y=\"${supply_small_y}\" text-anchor=\"middle\" font-size=\"10\">as the pump needs it</text>
<text x=\"792\" y=\"${sign_y}\" font-weight=\"bold\">+</text>
<text x=\"920\" y=\"${sign_y}\" font-weight=\"bold\">−</text>
<circle id=\"pump\" cx=\"850\" cy=\"${pump_centre_y}\" r=\"24\" fill=\"#bbdefb\" stroke=\"#0d47a1\" stroke-width=\"2\"/>
<text x=\"850\" y=\"${pump_text_y}\" text-anchor=\"middle\" font-weight=\"bold\">pump</text>
")
flowpump_wire(wire-supply-plus "#e65100" "${module_right},${com_y} 786,${com_y} 786,${supply_wire_y}")
flowpump_wire(wire-pump-plus "#e65100" "${module_right},${no_y} 800,${no_y} 800,${pump_centre_y} 826,${pump_centre_y}")
flowpump_wire(wire-pump-minus "#424242" "874,${pump_centre_y} 914,${pump_centre_y} 914,${supply_wire_y}")

# What holds the line at its off level before a program runs, below the
# header and the supply, whichever ends lower.
set(notes_y 656)
if(supply_bottom GREATER 626)
  math(EXPR notes_y "${supply_bottom} + 30")
endif()
math(EXPR module_bottom "${module_top} + ${module_height}")
if(module_bottom GREATER notes_y)
  math(EXPR notes_y "${module_bottom} + 30")
endif()
math(EXPR notes_y2 "${notes_y} + 22")
math(EXPR notes_y3 "${notes_y} + 44")
string(APPEND svg "<text id=\"pull-note\" x=\"24\" y=\"${notes_y}\" data-pull=\"${flowpump_boot_pull}\">${pull_note}</text>
<text x=\"24\" y=\"${notes_y2}\">On a Raspberry Pi, this line in the boot partition's config.txt makes the firmware drive the pin ${FLOWPUMP_OFF_LEVEL} from the first second of boot:</text>
<text id=\"firmware-line\" x=\"48\" y=\"${notes_y3}\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"14\" font-weight=\"bold\">${FLOWPUMP_PIN_FIRMWARE_LINE}</text>
</svg>
")
math(EXPR height "${notes_y} + 64")
string(PREPEND svg "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"960\" height=\"${height}\" viewBox=\"0 0 960 ${height}\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"12\">
<rect width=\"960\" height=\"${height}\" fill=\"#ffffff\"/>
")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wiring.svg CONTENT "${svg}" @ONLY)
set(FLOWPUMP_WIRING_PICTURE ${CMAKE_BINARY_DIR}/wiring.svg)
set(FLOWPUMP_WIRING_PICTURE_INSTALLED ${CMAKE_INSTALL_FULL_DOCDIR}/wiring.svg)
install(FILES ${FLOWPUMP_WIRING_PICTURE}
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT programs)
