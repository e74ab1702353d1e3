// Linked with the whole of one layer's library and only the layers below
// it: an object of the layer that calls into a higher layer leaves an
// undefined symbol, and this program does not link.
int
main()
{
	return 0;
}
