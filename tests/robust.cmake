# The store's tests open the database file themselves.
foreach(name storage backups)
    if(TARGET test_${name})
        target_link_libraries(test_${name} PRIVATE SQLite::SQLite3)
    endif()
endforeach()
