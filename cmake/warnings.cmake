# One set of warnings for the whole tree, all of them errors.
add_compile_options(
  -Wall -Wextra -Werror
  -Wno-missing-field-initializers
  -ffp-contract=off
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
)
