# Runs after the host firmware archive is built: moves every writable data
# and bss section of its objects into ufoni_fw_data / ufoni_fw_bss (whose
# bounds the linker provides, so that the engine can restore the globals at
# reset), and renames the firmware's main so that it does not clash with the
# program's own.
#   cmake -DOBJCOPY=... -DREADELF=... -DRANLIB=... -DARCHIVE=... -P isolate_firmware_data.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var OBJCOPY READELF ARCHIVE)
  if(NOT ${var})
    message(FATAL_ERROR "isolate_firmware_data: ${var} not given")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -SW ${ARCHIVE} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "isolate_firmware_data: ${READELF} failed on ${ARCHIVE}")
endif()

string(REGEX MATCHALL "[ \t]\\.(data|bss)[A-Za-z0-9_.$]*" found "${sections}")
set(args)
set(seen)
foreach(entry IN LISTS found)
  string(STRIP "${entry}" name)
  # Relocated constants stay read-only.
  if(name MATCHES "^\\.data\\.rel\\.ro" OR name IN_LIST seen)
    continue()
  endif()
  list(APPEND seen ${name})
  if(name MATCHES "^\\.bss")
    list(APPEND args --rename-section ${name}=ufoni_fw_bss)
  else()
    list(APPEND args --rename-section ${name}=ufoni_fw_data)
  endif()
endforeach()

execute_process(COMMAND ${OBJCOPY} ${args} --redefine-sym main=ufoni_firmware_main ${ARCHIVE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "isolate_firmware_data: ${OBJCOPY} failed on ${ARCHIVE}")
endif()
if(RANLIB)
  execute_process(COMMAND ${RANLIB} ${ARCHIVE} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "isolate_firmware_data: ${RANLIB} failed on ${ARCHIVE}")
  endif()
endif()
