# The condition language: lexer, parser and evaluator.
target_sources(sheets PRIVATE
  condition.h condition.cpp
)
