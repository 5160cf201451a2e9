library(testthat)
library(Tarvok)

test_check("Tarvok")
