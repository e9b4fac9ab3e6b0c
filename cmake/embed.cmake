# zv_embed(TARGET_SRC_VAR SYMBOL FILE): generates a .cpp holding FILE's bytes
# as `extern const unsigned char SYMBOL[]` and `SYMBOL_size`.
function(zv_embed out_var symbol file)
  set(out ${PROJECT_BINARY_DIR}/generated/embed_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYM=${symbol} -P ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
