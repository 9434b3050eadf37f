# The system symbol file that the debugger loads beside a program's own:
# `ksc /e` over a minimal program, placed beside the compiler as
# "sysfun.ksd" every time the compiler is linked.
set(KSC_SYSFUN_DIR ${CMAKE_BINARY_DIR}/sysfun)
file(MAKE_DIRECTORY ${KSC_SYSFUN_DIR})
file(WRITE ${KSC_SYSFUN_DIR}/sysfun.kss "Program SysFun\nEnd SysFun\n")
set(KSC_SYSFUN_ENV TZ=UTC ASAN_OPTIONS=detect_leaks=0)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  list(APPEND KSC_SYSFUN_ENV SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH})
endif()
add_custom_command(TARGET ksc POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E env ${KSC_SYSFUN_ENV} $<TARGET_FILE:ksc> >sysfun.log /e sysfun.kss
  COMMAND ${CMAKE_COMMAND} -E copy sysfun.ksd $<TARGET_FILE_DIR:ksc>/sysfun.ksd
  WORKING_DIRECTORY ${KSC_SYSFUN_DIR}
  COMMENT "Writing the system symbol file sysfun.ksd"
  VERBATIM)
# Installed, it lies in the prefix's data directory, where the programs look
# when it is not beside them.
install(FILES $<TARGET_FILE_DIR:ksc>/sysfun.ksd DESTINATION share/kestrel COMPONENT toolchain)
