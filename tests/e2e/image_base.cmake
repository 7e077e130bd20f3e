# Writes a linker option file that puts a module at MODULE's image base:
#   cmake -DOBJDUMP=... -DMODULE=built.dll -DOUT=file.rsp -P image_base.cmake
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" found "${headers}")
if(failed OR NOT found)
  message(FATAL_ERROR "no image base in ${MODULE}")
endif()
file(WRITE ${OUT} "-Wl,--image-base,0x${CMAKE_MATCH_1}\n")
