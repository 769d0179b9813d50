"""What holds the numbers: the run's result, the report's model, statistics, their JSON
both ways (written whole by files/). It imports neither measure/, terminal/, render/ nor
the command line."""
