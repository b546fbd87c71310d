// db layer
