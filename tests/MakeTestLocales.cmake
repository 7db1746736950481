# Builds the locales the tests use into DIR with localedef (package "locales").
foreach(locale fr_FR)
  if(NOT EXISTS "${DIR}/${locale}.UTF-8/LC_TIME")
    file(MAKE_DIRECTORY "${DIR}")
    execute_process(COMMAND localedef -c -i ${locale} -f UTF-8 "${DIR}/${locale}.UTF-8"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 AND NOT EXISTS "${DIR}/${locale}.UTF-8/LC_TIME")
      message(FATAL_ERROR "localedef ${locale} failed (${rc})")
    endif()
  endif()
endforeach()
