# cmake -DSRC=... -DDST=... -P copy_if_missing.cmake: ship a file once, never overwrite the user's.
if(NOT EXISTS "${DST}")
    file(COPY_FILE "${SRC}" "${DST}")
endif()
