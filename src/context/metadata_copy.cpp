#include "context/metadata_copy.h"

#include "context/multicast_copy.h"
#include "soapH.h"

namespace tessera::context {

MetadataConfigurationCopy CopyMetadataConfiguration(const tt__MetadataConfiguration& record) {
  MetadataConfigurationCopy copy;
  copy.token = record.token;
  copy.name = record.Name;
  copy.useCount = record.UseCount;
  if (record.CompressionType != nullptr) copy.compressionType = *record.CompressionType;
  if (record.GeoLocation != nullptr) copy.geoLocation = *record.GeoLocation;
  if (record.ShapePolygon != nullptr) copy.shapePolygon = *record.ShapePolygon;
  if (record.PTZStatus != nullptr) {
    MetadataConfigurationCopy::PtzFilter filter;
    filter.status = record.PTZStatus->Status;
    filter.position = record.PTZStatus->Position;
    if (record.PTZStatus->FieldOfView != nullptr) filter.fieldOfView = *record.PTZStatus->FieldOfView;
    copy.ptzStatus = filter;
  }
  copy.hasEvents = record.Events != nullptr;
  if (record.Analytics != nullptr) copy.analytics = *record.Analytics;
  if (record.Multicast != nullptr) copy.multicast = CopyMulticast(*record.Multicast);
  copy.sessionTimeout = record.SessionTimeout;
  return copy;
}

tt__MetadataConfiguration* BuildMetadataConfiguration(soap* context, const MetadataConfigurationCopy& copy) {
  if (context == nullptr) return nullptr;
  auto* record = soap_new_tt__MetadataConfiguration(context);
  record->token = copy.token;
  record->Name = copy.name;
  record->UseCount = copy.useCount;
  if (copy.compressionType) record->CompressionType = SoapText(context, *copy.compressionType);
  if (copy.geoLocation) record->GeoLocation = SoapBool(context, *copy.geoLocation);
  if (copy.shapePolygon) record->ShapePolygon = SoapBool(context, *copy.shapePolygon);
  if (copy.ptzStatus) {
    record->PTZStatus = soap_new_tt__PTZFilter(context);
    record->PTZStatus->Status = copy.ptzStatus->status;
    record->PTZStatus->Position = copy.ptzStatus->position;
    if (copy.ptzStatus->fieldOfView) record->PTZStatus->FieldOfView = SoapBool(context, *copy.ptzStatus->fieldOfView);
  }
  record->Events = soap_new_tt__EventSubscription(context);
  if (copy.analytics) record->Analytics = SoapBool(context, *copy.analytics);
  // The multicast settings are required by the schema: a camera that gave none gets an empty record.
  record->Multicast = BuildMulticast(context, copy.multicast.value_or(MulticastCopy{}));
  record->SessionTimeout = copy.sessionTimeout;
  return record;
}

}  // namespace tessera::context
