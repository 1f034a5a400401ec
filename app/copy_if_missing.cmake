# cmake -DSRC=... -DDST=... -P copy_if_missing.cmake: ship a file once, never overwrite the user's.
# Placed owner-only: the settings file holds the diary's key.
if(NOT EXISTS "${DST}")
    file(COPY_FILE "${SRC}" "${DST}.partial")
    file(CHMOD "${DST}.partial" PERMISSIONS OWNER_READ OWNER_WRITE)
    file(RENAME "${DST}.partial" "${DST}")
endif()
