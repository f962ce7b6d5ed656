# cmake -DZONES=windowsZones.xml -DLINKS=tzdata.zi -DOUTPUT=file.cc -P WindowsZoneNames.cmake
# Writes a C++ source with the table from tz database names to the names of Windows' own time
# zones: CLDR's mapping (windowsZones.xml, Debian's unicode-cldr-core), widened by the tz database's
# links (tzdata.zi, Debian's tzdata), so that a current name and its older spelling ("Asia/Kolkata"
# and "Asia/Calcutta") both find their zone whichever of the two CLDR lists.
file(STRINGS "${ZONES}" lines REGEX "<mapZone ")
set(entries)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "other=\"([^\"]+)\"")
    continue()
  endif()
  set(windows "${CMAKE_MATCH_1}")
  if(NOT line MATCHES "type=\"([^\"]+)\"")
    continue()
  endif()
  string(REPLACE " " ";" names "${CMAKE_MATCH_1}")
  foreach(name IN LISTS names)
    if(NOT DEFINED "zone_${name}")
      set("zone_${name}" "${windows}")
      list(APPEND entries "${name}")
    endif()
  endforeach()
endforeach()
list(LENGTH entries mapped)
if(mapped LESS 100)
  message(FATAL_ERROR "${ZONES} holds no Windows zone mapping")
endif()

# "L TARGET LINK": either name finds the zone the other has.
file(STRINGS "${LINKS}" links REGEX "^L ")
foreach(line IN LISTS links)
  if(NOT line MATCHES "^L ([^ ]+) ([^ ]+)$")
    continue()
  endif()
  set(target "${CMAKE_MATCH_1}")
  set(link "${CMAKE_MATCH_2}")
  if(DEFINED "zone_${target}" AND NOT DEFINED "zone_${link}")
    set("zone_${link}" "${zone_${target}}")
    list(APPEND entries "${link}")
  elseif(DEFINED "zone_${link}" AND NOT DEFINED "zone_${target}")
    set("zone_${target}" "${zone_${link}}")
    list(APPEND entries "${target}")
  endif()
endforeach()

list(SORT entries)
set(rows "")
foreach(name IN LISTS entries)
  string(APPEND rows "    {\"${name}\", L\"${zone_${name}}\"},\n")
endforeach()
list(LENGTH entries count)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${ZONES} and ${LINKS} by cmake/WindowsZoneNames.cmake; do not edit.\n"
  "#include \"platform/windows_zone_names.h\"\n"
  "namespace viva {\n"
  "extern const WindowsZoneName kWindowsZoneNames[] = {\n${rows}};\n"
  "extern const size_t kWindowsZoneNameCount = ${count};\n"
  "}  // namespace viva\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
