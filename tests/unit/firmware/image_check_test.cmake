# The image check of the firmware build must pass the built image and reject
# copies with a secured flash configuration field or a wrong vector.
# cmake -DELF=... -DCHECK=.../check_image.cmake -DWORK=<scratch dir> -P this
cmake_minimum_required(VERSION 3.25)

find_program(OBJCOPY arm-none-eabi-objcopy REQUIRED)
find_program(NM arm-none-eabi-nm REQUIRED)
find_program(SIZE arm-none-eabi-size REQUIRED)
if(NOT EXISTS ${ELF})
  message(FATAL_ERROR "no firmware image at ${ELF}: run 'make firmware' first")
endif()

# Runs the check on a fresh copy, patched with one byte at offset unless
# offset is empty; returns the check's exit code.
function(check_copy name offset octal out)
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${ELF} ${dir}/ufoni.elf)
  execute_process(COMMAND ${OBJCOPY} -O binary ${dir}/ufoni.elf ${dir}/ufoni.bin COMMAND_ERROR_IS_FATAL ANY)
  if(NOT offset STREQUAL "")
    execute_process(COMMAND sh -c "printf '\\${octal}' | dd of='${dir}/ufoni.bin' bs=1 seek=${offset} conv=notrunc status=none"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DELF=${dir}/ufoni.elf -DBIN=${dir}/ufoni.bin
                          -DNM=${NM} -DSIZE=${SIZE} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  set(${out} ${rc} PARENT_SCOPE)
  set(${out}_log "${log}" PARENT_SCOPE)
endfunction()

check_copy(good "" "" rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the built image fails its check:\n${rc_log}")
endif()
if(NOT rc_log MATCHES "flash used +[0-9]+ bytes")
  message(FATAL_ERROR "no size report:\n${rc_log}")
endif()

# FSEC 0xFD: secured. 0x7E: mass erase disabled. A backdoor key byte. FOPT
# 0x00, and the erased 0xFF that leaves the NMI pin's interrupt on. Vector
# 0, 1 and 33 off by one byte each.
foreach(c IN ITEMS "fsec_secured;1036;375" "fsec_no_mass_erase;1036;176" "key;1026;000"
                   "fopt;1037;000" "fopt_nmi_enabled;1037;377" "stack_pointer;2;001" "reset;4;000" "tpm0;132;000")
  list(GET c 0 name)
  list(GET c 1 offset)
  list(GET c 2 octal)
  check_copy(${name} ${offset} ${octal} rc)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${name}: a broken image passed the check")
  endif()
  if(EXISTS ${WORK}/${name}/ufoni.bin OR EXISTS ${WORK}/${name}/ufoni.elf)
    message(FATAL_ERROR "${name}: the rejected image was left in place")
  endif()
endforeach()
message(STATUS "image check: passes the built image, rejects 8 broken copies")
