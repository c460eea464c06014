# Helper programs the test suites run (fake worker and the like).
