/*
 * os.cpp - the os library: commands, files, temporary names, environment,
 * time and dates, the locale and the end of the program.
 */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "kez.h"
#include "kezaux.h"
#include "lib/waitstatus.h"

// Wraps C and POSIX calls for processes, files, time and locale as script functions that take
// arguments from the stack and return their result count. Dates pass through struct tm in both
// directions: os_date spreads it into a table with set_field and set_boolean_field, and os_time
// gathers such a table with the two getters and hands it to mktime, so the month and year offsets
// on both sides must match. os_execute without a command asks system whether a shell exists and
// pushes that as a boolean. kezopen_os collects the functions into the library table.
static int os_execute(KezThread *T) {
  const char *command = kezaux_optstr(T, 1, NULL);
  int status = system(command);
  if (command != NULL) return push_wait_status(T, status);
  kez_pushboolean(T, status);
  return 1;
}

static int os_remove(KezThread *T) {
  const char *filename = kezaux_checkstr(T, 1);
  return kezaux_pushfilestatus(T, remove(filename) == 0, filename);
}

static int os_rename(KezThread *T) {
  const char *from = kezaux_checkstr(T, 1);
  const char *to = kezaux_checkstr(T, 2);
  return kezaux_pushfilestatus(T, rename(from, to) == 0, NULL);
}

// mkstemp fills in the X's and creates the file, which reserves the name. The descriptor is closed
// at once, but the empty file stays on disk for the script to use and remove.
static int os_tmpname(KezThread *T) {
  const char *dir = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the name would start at the root directory.
  if (dir == NULL || *dir == '\0') dir = "/tmp";
  char name[4096];
  int length = snprintf(name, sizeof name, "%s/kez_XXXXXX", dir);
  int fd = -1;
  // snprintf returns the length it wanted to write, so a directory too long for the buffer is
  // caught here. fd then stays -1 and leads to the same error as a failed mkstemp.
  if (length > 0 && (size_t)length < sizeof name) fd = mkstemp(name);
  if (fd == -1) return kezaux_error(T, "unable to generate a unique filename");
  close(fd);
  kez_pushstring(T, name);
  return 1;
}

static int os_getenv(KezThread *T) {
  kez_pushstring(T, getenv(kezaux_checkstr(T, 1)));
  return 1;
}

// Measures processor time used by the program, not elapsed time; dividing as doubles keeps the
// fraction of a second.
static int os_clock(KezThread *T) {
  kez_pushnumber(T, (double)clock() / (double)CLOCKS_PER_SEC);
  return 1;
}

/* ---- dates ---- */

static void set_field(KezThread *T, const char *key, int value) {
  kez_pushinteger(T, value);
  kez_setnamedfield(T, -2, key);
}

static void set_boolean_field(KezThread *T, const char *key, int value) {
  if (value < 0) return; /* the runtime does not know */
  kez_pushboolean(T, value);
  kez_setnamedfield(T, -2, key);
}

/* Reads a field of the date table on top; a negative default means the
   field is required. */
static int get_field(KezThread *T, const char *key, int def) {
  kez_getnamedfield(T, -1, key);
  int ok;
  int64_t value = kez_tointeger(T, -1, &ok);
  // A value that does not convert to an integer is treated like a missing one: it takes the
  // default or raises the error.
  if (!ok) {
    if (def < 0) return kezaux_error(T, "field '%s' missing in date table", key);
    value = def;
  }
  kez_pop(T, 1);
  return (int)value;
}

// Three results: 1, 0, or -1 for an absent field. With -1 in tm_isdst, mktime works out for itself
// whether daylight saving time applies.
static int get_boolean_field(KezThread *T, const char *key) {
  kez_getnamedfield(T, -1, key);
  int value = kez_isnil(T, -1) ? -1 : kez_toboolean(T, -1);
  kez_pop(T, 1);
  return value;
}

// The letters accepted after "%". Others raise an error before reaching strftime, where an unknown
// conversion is undefined behaviour.
static const char DATE_CONVERSIONS[] = "aAbBcdHIjmMpSUwWxXyYz%";

static int os_date(KezThread *T) {
  size_t length;
  const char *s = kezaux_optstring(T, 1, "%c", &length);
  const char *end = s + length;
  time_t t = kez_isnoneornil(T, 2) ? time(NULL)
                                   : (time_t)kezaux_checkinteger(T, 2);
  struct tm broken;
  struct tm *stm;
  // A leading "!" selects UTC. It is stepped over before the "*t" test, so "!*t" yields a table in
  // UTC.
  if (*s == '!') {
    stm = gmtime_r(&t, &broken);
    s++;
  } else {
    stm = localtime_r(&t, &broken);
  }
  // The conversion fails when the year does not fit in struct tm, and the script gets nil.
  if (stm == NULL) {
    kez_pushnil(T);
    return 1;
  }
  if (end - s == 2 && s[0] == '*' && s[1] == 't') {
    kez_maketable(T, 0, 9);
    set_field(T, "sec", stm->tm_sec);
    set_field(T, "min", stm->tm_min);
    set_field(T, "hour", stm->tm_hour);
    set_field(T, "day", stm->tm_mday);
    // struct tm counts months from 0 and years from 1900: March 2024 is held as 2 and 124. Weekday
    // and day of year are shifted by one as well.
    set_field(T, "month", stm->tm_mon + 1);
    set_field(T, "year", stm->tm_year + 1900);
    set_field(T, "wday", stm->tm_wday + 1);
    set_field(T, "yday", stm->tm_yday + 1);
    set_boolean_field(T, "isdst", stm->tm_isdst);
    return 1;
  }
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  while (s < end) {
    if (*s != '%') {
      kezaux_addchar(&b, *s++);
      continue;
    }
    s++;
    // The zero byte needs its own test, because strchr also finds the terminator of
    // DATE_CONVERSIONS and would accept it.
    if (s >= end || *s == '\0' || strchr(DATE_CONVERSIONS, *s) == NULL) {
      const char *message =
          kez_pushfstring(T, "invalid conversion specifier '%%%s'", s);
      return kezaux_argumenterror(T, 1, message);
    }
    // One conversion is expanded at a time, so text has to hold a single expansion and not the
    // whole result.
    char conversion[3] = {'%', *s++, '\0'};
    char text[200];
    size_t n = strftime(text, sizeof text, conversion, stm);
    kezaux_addbytes(&b, text, n);
  }
  kezaux_finishbuffer(&b);
  return 1;
}

static int os_time(KezThread *T) {
  time_t t;
  if (kez_isnoneornil(T, 1)) {
    t = time(NULL);
  } else {
    struct tm ts;
    memset(&ts, 0, sizeof ts);
    kezaux_checktype(T, 1, KEZ_TYPE_TABLE);
    // Drops further arguments so that the table is on top, where the getters look for it.
    kez_settopindex(T, 1);
    ts.tm_sec = get_field(T, "sec", 0);
    ts.tm_min = get_field(T, "min", 0);
    ts.tm_hour = get_field(T, "hour", 12);
    // -1 marks day, month and year as required; the time of day defaults to noon.
    ts.tm_mday = get_field(T, "day", -1);
    ts.tm_mon = get_field(T, "month", -1) - 1;
    ts.tm_year = get_field(T, "year", -1) - 1900;
    ts.tm_isdst = get_boolean_field(T, "isdst");
    // mktime reads the fields as local time and normalizes them: January 32 becomes February 1.
    t = mktime(&ts);
  }
  // time and mktime report failure as -1, which becomes nil.
  if (t == (time_t)-1)
    kez_pushnil(T);
  else
    kez_pushnumber(T, (double)t);
  return 1;
}

// Gives the first time minus the second: 100 and 40 give 60. A missing second time counts as 0.
static int os_difftime(KezThread *T) {
  time_t t1 = (time_t)kezaux_optinteger(T, 2, 0);
  time_t t2 = (time_t)kezaux_checkinteger(T, 1);
  kez_pushnumber(T, difftime(t2, t1));
  return 1;
}

/* ---- locale and exit ---- */

static const int LOCALE_CATEGORIES[] = {LC_ALL,      LC_COLLATE, LC_CTYPE,
                                        LC_MONETARY, LC_NUMERIC, LC_TIME};
// Runs parallel to LOCALE_CATEGORIES: the index of a name here selects the category there, so
// change both together.
static const char *const LOCALE_NAMES[] = {
    "all", "collate", "ctype", "monetary", "numeric", "time", NULL};

static int os_setlocale(KezThread *T) {
  const char *locale = kezaux_optstr(T, 1, NULL);
  int category = kezaux_checkoption(T, 2, "all", LOCALE_NAMES);
  // With a NULL locale setlocale only reports the current setting; otherwise it changes the locale
  // of the whole process.
  kez_pushstring(T, setlocale(LOCALE_CATEGORIES[category], locale));
  return 1;
}

static int os_exit(KezThread *T) {
  int status;
  if (kez_type(T, 1) == KEZ_TYPE_BOOLEAN)
    status = kez_toboolean(T, 1) ? EXIT_SUCCESS : EXIT_FAILURE;
  else
    status = kezaux_optint(T, 1, EXIT_SUCCESS);
  // The state is closed only on request, and before exit, which does not return.
  if (kez_toboolean(T, 2)) kez_closestate(T);
  exit(status);
}

static const KezLibEntry os_functions[] = {
    {"clock", os_clock},     {"date", os_date},
    {"difftime", os_difftime}, {"execute", os_execute},
    {"exit", os_exit},       {"getenv", os_getenv},
    {"remove", os_remove},   {"rename", os_rename},
    {"setlocale", os_setlocale}, {"time", os_time},
    {"tmpname", os_tmpname}, {NULL, NULL}};

int kezopen_os(KezThread *T) {
  kezaux_newlib(T, os_functions);
  return 1;
}
