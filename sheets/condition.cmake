# The condition language: lexer, parser and evaluator, and the two schemes
# that turn a user's condition into an expression per row or cell.
target_sources(sheets PRIVATE
  condition.h condition.cpp
  condition_internal.h
  condition_lexer.cpp
  condition_parser.cpp
  condition_eval.cpp
  condition_numbers.cpp
)
