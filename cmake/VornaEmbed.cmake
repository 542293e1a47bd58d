# What an assembler file that carries data with .incbin needs to know about
# the object format: the read-only section (ELF and PE differ), a trailer
# (ELF: no executable stack wanted), and the C symbol prefix (none on ELF and
# x86_64 PE, "_" on 32-bit PE and Mach-O). Sets VORNA_EMBED_SECTION,
# VORNA_EMBED_TRAILER and VORNA_EMBED_SYM in the caller's scope.
if(WIN32)
  set(VORNA_EMBED_SECTION [[    .section .rdata,"dr"]])
  set(VORNA_EMBED_TRAILER "")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(VORNA_EMBED_SYM "_")
  else()
    set(VORNA_EMBED_SYM "")
  endif()
elseif(APPLE)
  set(VORNA_EMBED_SECTION "    .section __TEXT,__const")
  set(VORNA_EMBED_TRAILER "")
  set(VORNA_EMBED_SYM "_")
else()
  set(VORNA_EMBED_SECTION [[    .section .rodata,"a",@progbits]])
  set(VORNA_EMBED_TRAILER [[    .section .note.GNU-stack,"",@progbits]])
  set(VORNA_EMBED_SYM "")
endif()
