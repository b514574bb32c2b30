/* The single shared data instance of a module: its PM_SHARED_DATA variables in whole pages of their
 * own, so that the loader can map one shared file over exactly these pages. */
SECTIONS
{
  .pmshared ALIGN(CONSTANT(MAXPAGESIZE)) :
  {
    PM_SHARED_DATA_START = .;
    KEEP(*(.pmshared))
    . = ALIGN(CONSTANT(MAXPAGESIZE));
    PM_SHARED_DATA_END = .;
  }
}
INSERT AFTER .data;
