# Run by the build (cmake -P) before the page is built: installs ui/'s npm
# packages with `npm ci` when ui/node_modules is missing or was installed from
# another package-lock.json, then records the lock file it installed from. The
# record is the one scripts/setup keeps, so either installs for the other.
#   -DNPM=<npm> -DUI_DIR=<ui folder>
set(lock ${UI_DIR}/package-lock.json)
set(stamp ${UI_DIR}/node_modules/.installed-lock)

set(current FALSE)
if(EXISTS ${stamp} AND EXISTS ${UI_DIR}/node_modules/.bin/tsc)
  file(SHA256 ${lock} lock_hash)
  file(SHA256 ${stamp} stamp_hash)
  if(lock_hash STREQUAL stamp_hash)
    set(current TRUE)
  endif()
endif()

if(NOT current)
  message(STATUS "Installing the page's npm packages (npm ci in ${UI_DIR})")
  execute_process(
    COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${UI_DIR}
    RESULT_VARIABLE installed)
  if(NOT installed EQUAL 0)
    message(FATAL_ERROR "npm ci in ${UI_DIR} failed (${installed}): the page's packages come "
                        "from the npm registry, which must be reachable; scripts/setup installs "
                        "the same packages")
  endif()
  file(COPY_FILE ${lock} ${stamp})
endif()
# Newer than the lock file either way, so the build asks again only when it changes.
file(TOUCH ${stamp})
