# Run by cpack on its staging folder, before it packs it (CPACK_PRE_BUILD_SCRIPTS).
file(GLOB_RECURSE vexlin_binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(binary IN LISTS vexlin_binaries)
  execute_process(
    COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded "${binary}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
