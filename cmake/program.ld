/* The layout of the bare Windows programs (cmake/Flags.cmake): one section
   with contents, then the zero-filled engine state and buffers, which take
   no room in the file. Each section with contents is padded to the file
   alignment (512), so one wastes less than two. The linker points the
   loader at the import tables as the start of the section named .idata, so
   the one section bears that name and starts with them: the descriptors,
   their null terminator, the lookup and address tables and the names; then
   come the few variables, the code and the constants. The linker gives the
   section the rights of data; scripts/pe-code-section.py adds the right to
   execute it. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .idata __image_base__ + . :
  {
    SORT_BY_NAME(*)(.idata$2) SORT_BY_NAME(*)(.idata$3) LONG(0) LONG(0) LONG(0) LONG(0) LONG(0)
    SORT_BY_NAME(*)(.idata$4) SORT_BY_NAME(*)(.idata$5) SORT_BY_NAME(*)(.idata$6) SORT_BY_NAME(*)(.idata$7)
    *(.data) *(SORT(.data$*))
    *(.text) *(SORT(.text$*))
    *(.rdata) *(SORT(.rdata$*))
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
