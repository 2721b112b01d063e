# Run by CPack after the packages are made: fixes up the debug symbol package.
foreach(f IN LISTS CPACK_PACKAGE_FILES)
  if(f MATCHES "\\.ddeb$")
    execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fix-dbgsym.sh ${f} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
