/* The layout of the bare Windows programs (cmake/Flags.cmake): the code and
   constants in one read-only section, the import tables and the few
   variables in one writable one, then the zero-filled engine state and
   buffers, which take no room in the file. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + . :
  {
    *(.text) *(SORT(.text$*))
    *(.rdata) *(SORT(.rdata$*))
  }
  . = ALIGN(__section_alignment__);
  /* The loader finds the imports at the start of the section named .idata:
     the descriptors, their null terminator, the lookup and address tables
     and the names; the variables follow them. */
  .idata :
  {
    SORT_BY_NAME(*)(.idata$2) SORT_BY_NAME(*)(.idata$3) LONG(0) LONG(0) LONG(0) LONG(0) LONG(0)
    SORT_BY_NAME(*)(.idata$4) SORT_BY_NAME(*)(.idata$5) SORT_BY_NAME(*)(.idata$6) SORT_BY_NAME(*)(.idata$7)
    *(.data) *(SORT(.data$*))
  }
  . = ALIGN(__section_alignment__);
  .bss :
  {
    *(.bss) *(SORT(.bss$*)) *(COMMON)
  }
  /* No unwinding tables, constructors or debugging information: the
     programs have no exceptions, no static constructors and are stripped. */
  /DISCARD/ :
  {
    *(.debug*) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*) *(.eh_frame) *(.pdata) *(.xdata) *(.ctors) *(.dtors)
  }
}
