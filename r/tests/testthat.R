library(testthat)
library(darvolune)

test_check("darvolune")
