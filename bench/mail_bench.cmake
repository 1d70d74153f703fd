# The mail client against the private Dovecot and SMTP server (poll, login + UIDL, send).
if(TARGET vantrel_testenv)
    add_executable(vantrel_mail_bench ${CMAKE_CURRENT_LIST_DIR}/mail_bench.cpp)
    target_link_libraries(vantrel_mail_bench PRIVATE vantrel_mail vantrel_testenv
                          benchmark::benchmark vantrel_options)
endif()
