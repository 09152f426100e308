/* Memory layout of the STM32G030F6 image: 32 KiB flash, 8 KiB RAM.
 *
 * Flash: vector table, code, constant data, the init function lists, then the
 * image of the initialised data. RAM: initialised data, zero-initialised data,
 * then free space, and the stack reservation at the very top.
 *
 * Symbols the start-up code and the emulator use: _sidata (the data image in
 * flash), _sdata/_edata (initialised data in RAM), _sbss/_ebss (zeroed data),
 * __stack_limit (lowest stack address), __initial_sp (top of RAM).
 */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 32K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 8K
}

ENTRY(Reset_Handler)

/* The stack's reservation: the stack report's static bound of the deepest
   nesting (main loop and all four priority levels, 1088 bytes) with room to
   spare; the link fails if the static data leave less. */
__stack_size = 1280;

SECTIONS
{
  .isr_vector :
  {
    KEEP(*(.isr_vector))
  } > FLASH

  .text :
  {
    *(.text.unlikely .text.unlikely.*)
    *(.text.startup .text.startup.*)
    *(.text .text.*)
    KEEP(*(.init))
    KEEP(*(.fini))
  } > FLASH

  .rodata : ALIGN(4)
  {
    *(.rodata .rodata.*)
  } > FLASH

  .preinit_array : ALIGN(4)
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } > FLASH

  .init_array : ALIGN(4)
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP(*(.init_array .ctors))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > FLASH

  /* main never returns, so destructors are never run: not kept. */
  .fini_array : ALIGN(4)
  {
    *(SORT_BY_INIT_PRIORITY(.fini_array.*) .fini_array .dtors)
  } > FLASH

  /* Initialised data, then thread-local initialised data, copied from flash
   * as one block. */
  .data : ALIGN(4)
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
  } > RAM AT > FLASH
  _sidata = LOADADDR(.data);

  .tdata : ALIGN(4)
  {
    *(.tdata .tdata.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH

  /* Thread-local zeroed data. The linker does not advance the location
   * counter over .tbss, so .tbss_space reserves its room. */
  .tbss (NOLOAD) : ALIGN(4)
  {
    _sbss = .;
    *(.tbss .tbss.*)
    *(.tcommon)
  } > RAM
  .tbss_space (NOLOAD) :
  {
    . = ADDR(.tbss) + SIZEOF(.tbss);
  } > RAM

  .bss (NOLOAD) : ALIGN(4)
  {
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  /* The one thread's thread pointer: its TLS block (.tdata followed by .tbss)
   * starts right after the 8-byte control block of the Arm TLS layout. */
  __tls_thread_pointer = ADDR(.tdata) - MAX(8, MAX(ALIGNOF(.tdata), ALIGNOF(.tbss)));

  .stack (ORIGIN(RAM) + LENGTH(RAM) - __stack_size) (NOLOAD) :
  {
    __stack_limit = .;
    . += __stack_size;
    __initial_sp = .;
  } > RAM

  /* No exceptions are thrown and nothing unwinds. */
  /DISCARD/ :
  {
    *(.ARM.exidx*)
    *(.ARM.extab*)
    *(.eh_frame*)
    *(.note .note.*)
  }

  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .comment 0 : { *(.comment) }
}

ASSERT(SIZEOF(.isr_vector) == 48 * 4, "the vector table must be 48 words")
ASSERT(ADDR(.isr_vector) == ORIGIN(FLASH), "the vector table must start flash")
ASSERT(_edata - _sdata == LOADADDR(.tdata) + SIZEOF(.tdata) - _sidata,
       "the data image in flash must match the initialised data in RAM")
ASSERT(_ebss <= __stack_limit, "static data and the stack reservation do not fit in RAM")
ASSERT(__initial_sp == ORIGIN(RAM) + LENGTH(RAM), "the stack must end at the top of RAM")
