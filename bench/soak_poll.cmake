# Soak of the mail client's polling against the private Dovecot (not part of the quick benchmarks).
if(TARGET vantrel_testenv)
    add_executable(vantrel_soak_poll ${CMAKE_CURRENT_LIST_DIR}/soak_poll.cpp)
    target_link_libraries(vantrel_soak_poll PRIVATE vantrel_mail vantrel_testenv Qt6::Core
                          vantrel_options)
endif()
