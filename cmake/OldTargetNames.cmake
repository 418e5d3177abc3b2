# The library targets' names before they were named after their folders, for
# branches that were started before the rename. Remove once those are merged.
foreach(pair core:ambrel_core common:lscommon keymgmt:kvrtools box:ambrelbox dragdrop:lsdragdrop
             explorer_ui:lsui caller:ambrel_startup setup:ambrel_setup service:ambrelser
             dialogs_api:kvrdlg_api skin_api:ambrel_skin_api test_support:ambrel_test_support)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 old)
  if(TARGET ${name})
    add_library(${old} ALIAS ${name})
  endif()
endforeach()
